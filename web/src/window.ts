// Which of the two application windows this page is running in. The shell opens the
// splash window on the same page with the query "window=splashscreen"; every other
// address is the main window.

export type WindowLabel = "main" | "splashscreen";

export function isSplashscreenWindow(search: string = window.location.search): boolean {
  return new URLSearchParams(search).get("window") === "splashscreen";
}

export function windowLabel(search: string = window.location.search): WindowLabel {
  return isSplashscreenWindow(search) ? "splashscreen" : "main";
}

/** The scheme of the page's address, such as "http:" or "file:". */
export function pageProtocol(): string {
  return window.location.protocol;
}
