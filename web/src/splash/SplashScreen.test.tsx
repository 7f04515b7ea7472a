import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { SplashScreen } from "./SplashScreen";

const splashCss = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "SplashScreen.css"), "utf8");

describe("SplashScreen", () => {
  it("shows the application icon and the product name", () => {
    render(<SplashScreen />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Veldcrawl");
    const icon = screen.getByTestId("splash-screen").querySelector("img.splash-icon");
    expect(icon?.getAttribute("src")).toBe("/favicon.svg");
    expect(icon?.getAttribute("width")).toBe("80");
    expect(icon?.getAttribute("height")).toBe("80");
  });

  it("draws grid, scan line and a progress bar inside its track, back to front", () => {
    render(<SplashScreen />);
    const view = screen.getByTestId("splash-screen");
    const layers = Array.from(view.children).map((child) => child.className);
    expect(layers).toEqual(["splash-grid", "splash-scan", "splash-content"]);
    const bar = view.querySelector(".splash-bar");
    expect(bar?.parentElement?.className).toBe("splash-track");
  });

  it("keeps the splash body class while shown and removes it when it goes away", () => {
    const { unmount } = render(<SplashScreen />);
    expect(document.body.classList.contains("splashscreen-body")).toBe(true);
    unmount();
    expect(document.body.classList.contains("splashscreen-body")).toBe(false);
  });

  it("calls no command", () => {
    const invoke = vi.fn(async () => null);
    window.__VELDCRAWL__ = { invoke };
    const fetchSpy = vi.fn(async () => new Response("{}"));
    vi.stubGlobal("fetch", fetchSpy);
    const { unmount } = render(<SplashScreen />);
    unmount();
    expect(invoke).not.toHaveBeenCalled();
    expect(fetchSpy).not.toHaveBeenCalled();
  });
});

describe("SplashScreen animations", () => {
  // The stylesheet is checked as text: the test environment lays nothing out.
  function ruleBody(selector: string): string {
    const start = splashCss.indexOf(`${selector} {`);
    expect(start, `rule ${selector}`).toBeGreaterThanOrEqual(0);
    return splashCss.slice(start, splashCss.indexOf("\n}", start));
  }

  function keyframeStops(name: string): string[] {
    const block = ruleBody(`@keyframes ${name}`);
    return Array.from(block.matchAll(/^\s{2}(\d+%) \{/gm), (match) => match[1]);
  }

  it.each([
    [".splash-scan", "splash-scan 2.1s cubic-bezier(0.42, 0, 0.22, 1) infinite", ["0%", "12%", "78%", "100%"]],
    [".splash-bar", "splash-progress 1.45s cubic-bezier(0.42, 0, 0.28, 1) infinite", ["0%", "48%", "100%"]],
  ])("%s runs %s through its key frames", (selector, animation, stops) => {
    expect(ruleBody(selector)).toContain(`animation: ${animation};`);
    const name = animation.split(" ")[0];
    expect(keyframeStops(name)).toEqual(stops);
  });

  it("moves the scan line the height of the window and scales the bar from its left edge", () => {
    expect(ruleBody("@keyframes splash-scan")).toMatch(/100% \{\s*transform: translateY\(360px\);\s*opacity: 0;/);
    expect(ruleBody(".splash-bar")).toContain("transform-origin: left center;");
    expect(ruleBody("@keyframes splash-progress")).toContain("transform: translateX(285%) scaleX(0.76);");
  });
});
