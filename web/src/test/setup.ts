import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// On a loaded machine (the test run beside a parallel build) a first render that imports a page
// can take seconds; the waits are hang guards far above that. A wait that succeeds still returns
// at once.
configure({ asyncUtilTimeout: 60000 });

// React's act() environment flag, so state updates in tests are flushed without warnings.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// jsdom's style sheet of the user agent lacks <bdi>, which browsers draw inline (HTML's rendering
// section); without it the accessible name of a URL drawn in isolated segments would gain a space
// between its segments, as if each were a block.
if (typeof document !== "undefined") {
  const agentStyle = document.createElement("style");
  agentStyle.textContent = "bdi { display: inline; }";
  document.head.append(agentStyle);
}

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
