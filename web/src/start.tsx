import { StrictMode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { SPLASH_BODY_CLASS } from "./splash/SplashScreen";
import { InterfaceRoot } from "./shell/InterfaceRoot";
import { applyInterfaceColors, loadInterfaceColors } from "./theme/colors";
import { isSplashscreenWindow } from "./window";

// Draws the interface into `container`. The stored colours are applied first, so both the
// splash view and the workspace start in the chosen scheme; the splash body class goes on
// before the first drawing so the splash window never shows the workspace's minimum width.
export function startInterface(container: HTMLElement, search: string = window.location.search): Root {
  applyInterfaceColors(loadInterfaceColors());
  if (isSplashscreenWindow(search)) document.body.classList.add(SPLASH_BODY_CLASS);
  const root = createRoot(container);
  root.render(
    <StrictMode>
      <InterfaceRoot search={search} />
    </StrictMode>,
  );
  return root;
}
