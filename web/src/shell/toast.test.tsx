import { act, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ToastArea, toast } from "./toast";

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
});
