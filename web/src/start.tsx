import { StrictMode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { App } from "./App";
import { SplashScreen, SPLASH_BODY_CLASS } from "./splash/SplashScreen";
import { isSplashscreenWindow } from "./window";

// Draws the interface into `container`: the splash view for the splash window, the
// workspace otherwise. The body class goes on before the first drawing so the splash
// window never shows the workspace's background or minimum width.
export function startInterface(container: HTMLElement, search: string = window.location.search): Root {
  const splash = isSplashscreenWindow(search);
  if (splash) document.body.classList.add(SPLASH_BODY_CLASS);
  const root = createRoot(container);
  root.render(<StrictMode>{splash ? <SplashScreen /> : <App />}</StrictMode>);
  return root;
}
