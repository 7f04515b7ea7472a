import { I18nProvider } from "../i18n/I18nProvider";
import { SplashScreen } from "../splash/SplashScreen";
import { isSplashscreenWindow } from "../window";
import { ActiveProjectProvider } from "./ActiveProjectProvider";
import { SessionRefusedNotice } from "./SessionRefusedNotice";
import { ToastArea } from "./toast";
import { WorkspaceRouter } from "./WorkspaceRouter";

/** The splash window shows only its view: no provider, no toast area, no command. */
export function InterfaceRoot({ search = window.location.search }: { search?: string }) {
  if (isSplashscreenWindow(search)) return <SplashScreen />;
  return (
    <I18nProvider>
      <ActiveProjectProvider>
        <ToastArea />
        <WorkspaceRouter />
        <SessionRefusedNotice />
      </ActiveProjectProvider>
    </I18nProvider>
  );
}
