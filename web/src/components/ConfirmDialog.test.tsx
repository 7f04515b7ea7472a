import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { deferred } from "../test/fakeBridge";
import { Button } from "./Button";
import { ConfirmDialog } from "./ConfirmDialog";

function Harness({ onConfirm }: { onConfirm: () => unknown }) {
  return (
    <ConfirmDialog title="Delete project?" description="Gone for good." confirmLabel="Delete" cancelLabel="Cancel" pendingLabel="Deleting..." isDestructive onConfirm={onConfirm}>
      <Button>Open dialog</Button>
    </ConfirmDialog>
  );
}

const trigger = () => screen.getByRole("button", { name: "Open dialog" });

describe("ConfirmDialog", () => {
  it("a failed action keeps the dialog open with the text; reopened it shows none", async () => {
    render(<Harness onConfirm={() => Promise.reject("Project cannot be archived while a scan is running.")} />);
    fireEvent.click(trigger());
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Project cannot be archived while a scan is running."));
    expect(screen.getByRole("dialog")).toBeTruthy();
    // The close button (x) and the cancel button both carry the cancel label.
    fireEvent.click(screen.getAllByRole("button", { name: "Cancel" }).at(-1)!);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    fireEvent.click(trigger());
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows an error object's message", async () => {
    render(<Harness onConfirm={() => Promise.reject(new Error("disk full"))} />);
    fireEvent.click(trigger());
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("disk full"));
  });

  it("while pending ignores Escape and disables its buttons; success closes it and focus returns to the trigger", async () => {
    const action = deferred<void>();
    render(<Harness onConfirm={() => action.promise} />);
    trigger().focus();
    fireEvent.click(trigger());
    const dialog = screen.getByRole("dialog");
    expect(dialog.contains(document.activeElement)).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(screen.getByRole("button", { name: "Deleting..." }).hasAttribute("disabled")).toBe(true);
    fireEvent.keyDown(document.activeElement ?? dialog, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeTruthy();
    await act(async () => action.resolve());
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(document.activeElement).toBe(trigger());
  });

  it("Escape closes it when nothing runs", async () => {
    render(<Harness onConfirm={vi.fn()} />);
    fireEvent.click(trigger());
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("a controlled dialog closes through onOpenChange after success", async () => {
    const changes: boolean[] = [];
    function Controlled() {
      const [open, setOpen] = useState(true);
      return (
        <ConfirmDialog
          title="Archive?"
          confirmLabel="Archive"
          cancelLabel="Cancel"
          open={open}
          onOpenChange={(next) => {
            changes.push(next);
            setOpen(next);
          }}
          onConfirm={async () => undefined}
        />
      );
    }
    render(<Controlled />);
    fireEvent.click(screen.getByRole("button", { name: "Archive" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(changes).toEqual([false]);
  });
});
