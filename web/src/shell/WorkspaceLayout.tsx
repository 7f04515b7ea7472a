import { ExternalLink, PanelLeftClose, PanelLeftOpen, Plus } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { openExternalUrl } from "../bridge/commands";
import { AppLogo } from "../components/AppLogo";
import { Button } from "../components/Button";
import { SelectField } from "../components/SelectField";
import { Tooltip } from "../components/Tooltip";
import { cn } from "../components/cn";
import { useI18n } from "../i18n/I18nProvider";
import { readableUrl } from "../lib/readableUrl";
import { useActiveProject } from "./ActiveProjectProvider";
import { NEW_PROJECT_PATH, navigationItems, type NavigationItem } from "./routes";

/** The interface's own version, shown in the product card. */
export const interfaceVersion = "0.1.0";
export const PRODUCT_WEBSITE = "https://veldcrawl.app";

function isCurrent(item: NavigationItem, path: string): boolean {
  return item.path === path || (item.children ?? []).some((child) => child.path === path);
}

function ActiveProjectBlock({ onNavigate }: { onNavigate: (path: string) => void }) {
  const { t, coreText } = useI18n();
  const { projects, activeProjectId, activeProject, isLoading, isRuntimeReady, error: failure, setActiveProjectId } =
    useActiveProject();
  const error = failure === null ? null : coreText(failure);
  if (projects.length > 0) {
    const line =
      error ??
      (isRuntimeReady
        ? // A host alone is read as one after "//", its punycode labels in Unicode.
          (activeProject?.domain && readableUrl(`//${activeProject.domain}`).slice(2)) ||
          readableUrl(activeProject?.startUrl ?? "") ||
          t(isLoading ? "projects.loading" : "projects.emptyTitle")
        : t("projects.desktopShellRequired"));
    return (
      <div className="flex flex-col gap-1.5 px-3" data-testid="active-project">
        <SelectField
          label={t("app.activeProject") ?? ""}
          labelClassName="text-xs text-white/60"
          triggerClassName="border-white/15 bg-white/10 text-white"
          options={projects.map((project) => ({ value: project.id, label: project.name }))}
          value={activeProjectId || undefined}
          onValueChange={setActiveProjectId}
          disabled={isLoading || !isRuntimeReady}
        />
        <p className={cn("truncate text-xs", error ? "text-red-300" : "text-white/55")}>{line}</p>
      </div>
    );
  }
  const description = error ?? t(isRuntimeReady ? "projects.sidebarEmptyDescription" : "projects.desktopShellRequired");
  return (
    <div className="mx-3 flex flex-col gap-2 rounded-xl border border-white/10 bg-white/5 p-3" data-testid="active-project">
      <span className="text-xs text-white/60">{t("app.activeProject")}</span>
      {/* A failed list is not an empty one: only the failure is shown then. */}
      {(isLoading || !error) && <strong className="text-sm text-white">{t(isLoading ? "projects.loading" : "projects.emptyTitle")}</strong>}
      <p className={cn("text-xs", error ? "text-red-300" : "text-white/60")} data-testid="active-project-description">
        {description}
      </p>
      <Button variant="secondary" disabled={isLoading || !isRuntimeReady} onClick={() => onNavigate(NEW_PROJECT_PATH)}>
        <Plus aria-hidden="true" className="h-4 w-4" />
        {t("projects.addProject")}
      </Button>
    </div>
  );
}

function ProductInfoCard() {
  const { t } = useI18n();
  return (
    <div className="mx-3 mb-3 rounded-xl border border-white/10 bg-white/5 p-3 text-xs text-white/70">
      <p className="text-sm font-semibold text-white">{t("app.productInfoTitle")}</p>
      <p className="mt-1">{`${t("app.versionLabel") ?? ""} ${interfaceVersion}`}</p>
      <a
        href={PRODUCT_WEBSITE}
        target="_blank"
        rel="noopener noreferrer"
        className="mt-2 inline-flex items-center gap-1.5 text-cyan-200 hover:text-white"
        onClick={(event) => {
          event.preventDefault();
          void openExternalUrl(PRODUCT_WEBSITE).catch(() => undefined);
        }}
      >
        <ExternalLink aria-hidden="true" className="h-3.5 w-3.5" />
        {t("app.websiteButton")}
      </a>
    </div>
  );
}

/** Whether the focus is nowhere: on the body, or on an element that has left the document. */
function focusLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || !active.isConnected;
}

/**
 * The heading of the page shown: the first one outside content that is kept hidden while the next
 * page loads (a page whose module is still loading keeps the old page in the document, hidden).
 */
function shownHeading(main: HTMLElement): HTMLElement | null {
  return [...main.querySelectorAll<HTMLElement>("h1")].find((heading) => !heading.closest('[hidden], [style*="display: none"]')) ?? null;
}

/** The page's heading takes the focus, though it is no control (it is left out of the tab order). */
function focusHeading(heading: HTMLElement): void {
  if (!heading.hasAttribute("tabindex")) heading.setAttribute("tabindex", "-1");
  heading.focus();
}

/**
 * After a move to another page, when the control that made it goes with the page it stood on
 * (the form's Create or Back button, a menu of the page), the focus lands on the new page rather
 * than on the document's body, where the next Tab would start from the top of the window again:
 * on the page's heading, or on the content area until the heading is drawn (a page that loads
 * shows it once its figures have come) and then on the heading. The old page may stay in the
 * document for a while (hidden while the new one loads), so a control of the content area that
 * still has the focus is watched until it leaves. A page that puts the focus in a field of its
 * own, such as the new project form, keeps it there; so does a sidebar control that made the
 * move, and a control of the page that stays. Answers the clean-up.
 */
export function landFocus(main: HTMLElement): () => void {
  const opener = document.activeElement;
  let landing = focusLost();
  if (!landing && !(opener instanceof HTMLElement && opener !== main && main.contains(opener))) return () => undefined;

  // Answers whether the focus is settled, so that the watch can end.
  const step = (): boolean => {
    if (!landing) {
      if (!focusLost()) return document.activeElement !== opener;
      landing = true;
    }
    if (document.activeElement !== main && !focusLost()) return true;
    const heading = shownHeading(main);
    if (heading) {
      focusHeading(heading);
      return true;
    }
    if (document.activeElement !== main) main.focus({ preventScroll: true });
    return false;
  };
  if (step()) return () => undefined;
  const observer = new MutationObserver(() => {
    if (step()) observer.disconnect();
  });
  observer.observe(main, { childList: true, subtree: true, attributes: true, attributeFilter: ["style", "hidden"] });
  return () => observer.disconnect();
}

export interface WorkspaceLayoutProps {
  highlightedPath: string;
  onNavigate: (path: string) => void;
  /** Names the page shown; a new one lands the focus on it when the focus went with the old one. */
  pageKey?: string;
  children: ReactNode;
}

export function WorkspaceLayout({ highlightedPath, onNavigate, pageKey, children }: WorkspaceLayoutProps) {
  const { t } = useI18n();
  const [collapsed, setCollapsed] = useState(false);
  const main = useRef<HTMLElement | null>(null);
  // The window's first page leaves the focus where the browser puts it.
  const shownKey = useRef(pageKey);
  useEffect(() => {
    if (shownKey.current === pageKey || !main.current) return;
    shownKey.current = pageKey;
    return landFocus(main.current);
  }, [pageKey]);
  const toggleLabel = t(collapsed ? "workspace.expandSidebar" : "workspace.collapseSidebar") ?? "";
  return (
    <div
      className={cn(
        "fixed inset-0 grid overflow-hidden bg-linear-to-b from-canvasStart via-canvasMiddle via-46% to-canvasEnd transition-[grid-template-columns] duration-200",
        collapsed ? "grid-cols-[76px_1fr]" : "grid-cols-[260px_1fr]",
      )}
    >
      {/* The window's first tab stop (WCAG 2.4.1, bypass blocks): past the sidebar into the page.
          A button, not a link to a fragment, since the address's fragment is the route. Out of
          the grid and out of sight until it has the focus. */}
      <Button
        variant="unstyled"
        data-skip-to-content=""
        onClick={() => main.current?.focus({ preventScroll: true })}
        className="fixed top-2 left-2 z-50 -translate-y-[200%] rounded-lg bg-panel px-3 py-2 text-sm font-medium text-slate-900 shadow-lg focus:translate-y-0 focus-visible:ring-2 focus-visible:ring-cyan-500 focus-visible:outline-none"
      >
        {t("workspace.skipToContent")}
      </Button>
      <aside
        className="flex min-h-0 flex-col gap-4 overflow-y-auto border-t border-cyan-400 bg-linear-to-b from-sidebarStart via-sidebarMiddle via-54% to-slate-900 text-white"
        data-collapsed={collapsed}
      >
        <div className={cn("flex items-center gap-3 px-4 pt-4", collapsed && "justify-center px-2")}>
          {!collapsed && (
            <>
              <AppLogo className="h-9 w-9" />
              <span className="flex-1 text-lg font-semibold">Veldcrawl</span>
            </>
          )}
          <Tooltip content={toggleLabel}>
            <Button
              variant="unstyled"
              aria-label={toggleLabel}
              className="rounded-md p-1.5 text-white/70 hover:bg-white/10 hover:text-white"
              onClick={() => setCollapsed((value) => !value)}
            >
              {collapsed ? <PanelLeftOpen aria-hidden="true" className="h-5 w-5" /> : <PanelLeftClose aria-hidden="true" className="h-5 w-5" />}
            </Button>
          </Tooltip>
        </div>
        {!collapsed && <ActiveProjectBlock onNavigate={onNavigate} />}
        <nav className="flex flex-1 flex-col gap-1 px-3">
          {navigationItems.map((item) => {
            const current = isCurrent(item, highlightedPath);
            const Icon = item.icon;
            return (
              <div key={item.path} className="flex flex-col gap-1">
                <Button
                  variant="unstyled"
                  aria-current={current ? "page" : undefined}
                  data-nav={item.labelKey}
                  className={cn(
                    "group relative flex h-10 items-center gap-3 rounded-lg px-3 text-sm font-medium",
                    collapsed && "justify-center px-0",
                    current ? "bg-white/10 text-cyan-200" : "text-white/75 hover:bg-white/5 hover:text-white",
                  )}
                  onClick={() => onNavigate(item.path)}
                >
                  <Icon aria-hidden="true" className="h-5 w-5 shrink-0" />
                  <span
                    className={cn(
                      collapsed
                        ? "sr-only group-hover:not-sr-only group-focus-visible:not-sr-only group-hover:absolute group-focus-visible:absolute group-hover:left-full group-focus-visible:left-full group-hover:ml-2 group-focus-visible:ml-2 group-hover:rounded-md group-focus-visible:rounded-md group-hover:bg-slate-900 group-focus-visible:bg-slate-900 group-hover:px-2 group-focus-visible:px-2 group-hover:py-1 group-focus-visible:py-1 group-hover:whitespace-nowrap group-focus-visible:whitespace-nowrap"
                        : "flex-1 truncate text-left",
                    )}
                  >
                    {t(item.labelKey)}
                  </span>
                  {current && !collapsed && <span aria-hidden="true" className="h-1.5 w-1.5 rounded-full bg-cyan-300" />}
                </Button>
                {current && !collapsed && item.children && (
                  <div className="ml-6 flex flex-col gap-0.5" data-testid="nav-children">
                    {item.children.map((child) => {
                      const ChildIcon = child.icon;
                      const childCurrent = child.path === highlightedPath;
                      return (
                        <Button
                          key={child.path}
                          variant="unstyled"
                          aria-current={childCurrent ? "page" : undefined}
                          data-nav={child.labelKey}
                          className={cn(
                            "flex h-8 items-center gap-2 rounded-md px-2 text-xs",
                            childCurrent ? "bg-white/10 text-cyan-200" : "text-white/65 hover:text-white",
                          )}
                          onClick={() => onNavigate(child.path)}
                        >
                          <ChildIcon aria-hidden="true" className="h-4 w-4" />
                          {t(child.labelKey)}
                        </Button>
                      );
                    })}
                  </div>
                )}
              </div>
            );
          })}
        </nav>
        {!collapsed && <ProductInfoCard />}
      </aside>
      <main ref={main} tabIndex={-1} className="min-h-0 overflow-auto p-6 outline-none">
        {children}
      </main>
    </div>
  );
}
