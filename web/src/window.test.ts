import { describe, expect, it } from "vitest";
import { isSplashscreenWindow, pageProtocol, windowLabel } from "./window";

describe("splash window detection", () => {
  const cases: Array<[search: string, splash: boolean]> = [
    ["?window=splashscreen", true],
    ["window=splashscreen", true],
    ["?lang=en&window=splashscreen", true],
    ["?window=%73plashscreen", true],
    ["", false],
    ["?", false],
    ["?window=main", false],
    ["?window=SplashScreen", false],
    ["?window=splashscreen2", false],
    ["?window=", false],
    ["?windows=splashscreen", false],
    ["?window=main&window=splashscreen", false],
    ["#/?window=splashscreen", false],
  ];

  it.each(cases)("search %j is the splash window: %s", (search, splash) => {
    expect(isSplashscreenWindow(search)).toBe(splash);
    expect(windowLabel(search)).toBe(splash ? "splashscreen" : "main");
  });

  it("reads the page's own address when no query is given", () => {
    window.history.replaceState(null, "", "/?window=splashscreen");
    expect(isSplashscreenWindow()).toBe(true);
    expect(windowLabel()).toBe("splashscreen");
    window.history.replaceState(null, "", "/projects?window=main");
    expect(isSplashscreenWindow()).toBe(false);
    expect(windowLabel()).toBe("main");
  });
});

describe("page scheme", () => {
  it("is the scheme of the page's address", () => {
    expect(pageProtocol()).toBe(window.location.protocol);
    expect(pageProtocol()).toBe("http:");
  });
});
