import { act, render, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ToastArea, keepOpenOnToast, toast, useToastsBeside } from "./toast";

function Panel({ open, width }: { open: boolean; width: number }) {
  useToastsBeside(open, width);
  return null;
}

const live = () => document.querySelectorAll('[data-sonner-toast][data-removed="false"]');
const visible = () => document.querySelectorAll('[data-sonner-toast][data-visible="true"]');

describe("toast area", () => {
  it("stands at the top right, 24 pixels in, shows at most three toasts and drops them after 4 seconds", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(<ToastArea />);
      await act(async () => {
        for (let i = 1; i <= 5; i += 1) toast.success(`Saved ${i}`);
        await vi.advanceTimersByTimeAsync(50);
      });
      const list = document.querySelector("[data-sonner-toaster]") as HTMLElement;
      expect([list.dataset.yPosition, list.dataset.xPosition]).toEqual(["top", "right"]);
      expect(list.style.getPropertyValue("--offset-top")).toBe("24px");
      expect(visible()).toHaveLength(3);
      expect(document.querySelector("[data-sonner-toast] [data-close-button]")).not.toBeNull();
      await act(async () => vi.advanceTimersByTimeAsync(3500));
      expect(live().length).toBe(5);
      await act(async () => vi.advanceTimersByTimeAsync(2000));
      expect(live().length).toBeLessThan(5);
    } finally {
      vi.useRealTimers();
    }
  });

  it("stands 24 pixels to the left of the widest right-edge panel open, and back at the edge when they close", async () => {
    const view = render(
      <>
        <ToastArea />
        <Panel open={false} width={460} />
        <Panel open={false} width={300} />
      </>,
    );
    await act(async () => toast.success("Saved"));
    await waitFor(() => expect(document.querySelector("[data-sonner-toaster]")).not.toBeNull());
    const list = () => document.querySelector("[data-sonner-toaster]") as HTMLElement;
    const right = () => list().style.getPropertyValue("--offset-right");
    expect(right()).toBe("24px");
    const show = (first: boolean, second: boolean) =>
      view.rerender(
        <>
          <ToastArea />
          <Panel open={first} width={460} />
          <Panel open={second} width={300} />
        </>,
      );
    show(false, true);
    expect(right()).toBe("324px");
    show(true, true);
    expect(right()).toBe("484px");
    expect(list().style.getPropertyValue("--offset-top")).toBe("24px");
    // A modal panel turns pointer events off around itself; the toasts keep theirs.
    expect(list().style.pointerEvents).toBe("auto");
    show(true, false);
    expect(right()).toBe("484px");
    show(false, false);
    expect(right()).toBe("24px");
  });

  it("keeps a modal panel open for a press on a toast, not for one elsewhere", async () => {
    render(<ToastArea />);
    await act(async () => toast.success("Saved"));
    await waitFor(() => expect(document.querySelector("[data-sonner-toast] [data-close-button]")).not.toBeNull());
    const pressed = (target: Element) => {
      const event = { target, defaultPrevented: false, preventDefault: () => (event.defaultPrevented = true) };
      keepOpenOnToast(event);
      return event.defaultPrevented;
    };
    expect(pressed(document.querySelector("[data-sonner-toast] [data-close-button]") as Element)).toBe(true);
    expect(pressed(document.body)).toBe(false);
  });
});
