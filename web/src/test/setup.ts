import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

// React's act() environment flag, so state updates in tests are flushed without warnings.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  if (typeof window === "undefined") return;
  cleanup();
  delete window.__VELDCRAWL__;
  document.body.className = "";
  document.documentElement.removeAttribute("style");
  localStorage.clear();
  sessionStorage.clear();
  window.history.replaceState(null, "", "/");
});
