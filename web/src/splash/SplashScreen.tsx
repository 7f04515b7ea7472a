import { useLayoutEffect } from "react";
import "./SplashScreen.css";

export const SPLASH_BODY_CLASS = "splashscreen-body";

// The view of the small splash window shown while the main window is prepared. It has no
// state, calls no command and reads no text; the shell closes the window when it is done.
export function SplashScreen() {
  useLayoutEffect(() => {
    document.body.classList.add(SPLASH_BODY_CLASS);
    return () => document.body.classList.remove(SPLASH_BODY_CLASS);
  }, []);

  return (
    <div className="splash" data-testid="splash-screen">
      <div className="splash-grid" aria-hidden="true" />
      <div className="splash-scan" aria-hidden="true" />
      <div className="splash-content">
        <img className="splash-icon" src="/favicon.svg" width={80} height={80} alt="" />
        <h1 className="splash-name">Veldcrawl</h1>
        <div className="splash-track" aria-hidden="true">
          <div className="splash-bar" />
        </div>
      </div>
    </div>
  );
}
