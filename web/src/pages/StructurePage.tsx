// The internal-linking workspace of the active project, organised by the site's URL structure:
// the linking health in the header, the URL tree (lazy, branch by branch with the core's cursor,
// and searchable) on the left, and the Sections and Pages tabs beside it, with the page-analysis
// drawer, the thresholds dialog and the export of the current view.
//
// The tree uses the project's newest full scan; the sections and pages use the linking summary's
// scan (its newest completed full scan). Every list, analysis and tab applies only the reply of
// its newest request.

import { FolderTree, SlidersHorizontal, Sparkles } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  exportInternalLinkingPagesWithOptions,
  getInternalLinkingPage,
  getInternalLinkingSummary,
  getSiteStructureSummary,
  listInternalLinkingPages,
  listInternalLinkingRelations,
  listInternalLinkingSections,
  listLinkDonorRecommendations,
  listSiteStructureNodes,
  openExportFile,
  searchSiteStructureNodes,
  updateInternalLinkingPriority,
  updateInternalLinkingSettings,
} from "../bridge/commands";
import { errorText } from "../bridge/invoke";
import { Button } from "../components/Button";
import { PageSourceViewer, usePageSourceRequest } from "../components/PageSourceViewer";
import { PanelSkeleton } from "../components/Skeleton";
import { UrlDetailsOverlay } from "../components/UrlDetailsOverlay";
import { cn } from "../components/cn";
import { TONE_TEXT } from "../components/tones";
import { Tooltip } from "../components/Tooltip";
import { useI18n } from "../i18n/I18nProvider";
import { formatInteger } from "../lib/format";
import { useLatestRequest } from "../lib/latestRequest";
import { useActiveProject } from "../shell/ActiveProjectProvider";
import { PageAnalysisDrawer } from "./structure/PageAnalysisDrawer";
import { PagesToolbar, PagesView } from "./structure/PagesView";
import { SectionsTable } from "./structure/SectionsTable";
import { ExportDialog, ThresholdsDialog } from "./structure/StructureDialogs";
import { UnreadLinksNotice } from "./structure/UnreadLinksNotice";
import { UrlTree } from "./structure/UrlTree";
import {
  ALL_EXPORT_COLUMNS,
  BRANCH_LIMIT,
  DEFAULT_PAGES_FILTERS,
  DEFAULT_THRESHOLDS,
  ROOT_KEY,
  SECTION_METRICS_LIMIT,
  TREE_SEARCH_DELAY_MS,
  TREE_SEARCH_LIMIT,
  asNodes,
  branchAfterFailure,
  branchAfterReply,
  branchLoading,
  changeFilters,
  healthTone,
  linkingPageQuery,
  sectionMetricsMap,
  sectionRows,
  tabDirection,
  thresholdsOf,
  treeRows,
  type BranchCache,
  type DrawerTab,
  type ExportFormat,
  type LinkingThresholds,
  type PagesFilters,
  type Row,
  type StructureNode,
} from "./structure/structureState";

export interface StructurePageProps {
  onOpenUrl?: (url: string) => void;
}

type Tab = "sections" | "pages";

const text = (value: unknown) => (typeof value === "string" ? value : "");
const number = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export default function StructurePage(_props: StructurePageProps) {
  const { t, language, coreText } = useI18n();
  const { activeProjectId, isLoading: projectsLoading } = useActiveProject();

  const projectRequest = useLatestRequest();
  const searchRequest = useLatestRequest();
  const sectionsRequest = useLatestRequest();
  const listRequest = useLatestRequest();
  const analysisRequest = useLatestRequest();
  const tabRequest = useLatestRequest();
  // Branch loads are not cancelled, but a reply for an earlier project never reaches the new tree.
  const treeGeneration = useRef(0);

  const [activeTab, setActiveTab] = useState<Tab>("sections");
  const [linkingSummary, setLinkingSummary] = useState<Row | null>(null);
  const [structureSummary, setStructureSummary] = useState<Row | null>(null);
  const [branches, setBranches] = useState<BranchCache>({});
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set([ROOT_KEY]));
  const [selectedKey, setSelectedKey] = useState(ROOT_KEY);
  const [treeSearch, setTreeSearch] = useState("");
  const [searchResults, setSearchResults] = useState<StructureNode[]>([]);
  const [searchLoading, setSearchLoading] = useState(false);
  const [sectionMetrics, setSectionMetrics] = useState<Record<string, Row>>({});
  const [projectLoading, setProjectLoading] = useState(false);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);

  const [filters, setFilters] = useState<PagesFilters>(DEFAULT_PAGES_FILTERS);
  const [pageRows, setPageRows] = useState<Row[]>([]);
  const [total, setTotal] = useState(0);
  const [listLoading, setListLoading] = useState(false);
  const [reloadTick, setReloadTick] = useState(0);

  const [analysis, setAnalysis] = useState<Row | null>(null);
  const [analysedUrlId, setAnalysedUrlId] = useState<string | null>(null);
  const [drawerTab, setDrawerTab] = useState<DrawerTab>("incoming");
  const [relations, setRelations] = useState<Row[]>([]);
  const [donors, setDonors] = useState<Row[]>([]);
  const [drawerLoading, setDrawerLoading] = useState(false);
  const [tabLoading, setTabLoading] = useState(false);
  const [detailsUrlId, setDetailsUrlId] = useState<string | null>(null);
  const source = usePageSourceRequest();
  // Whether a layer (the URL details or the page source) stands above the drawer. It stays set
  // until the task after that layer closed: the Escape or press that closed it must not also
  // reach the drawer, whose handler runs after the layer is gone.
  const layerAboveDrawer = useRef(false);
  const detailsOpen = detailsUrlId !== null;
  const sourceOpen = source.viewer.response !== null || source.viewer.error !== null || source.viewer.isLoading;
  useEffect(() => {
    if (detailsOpen || sourceOpen) {
      layerAboveDrawer.current = true;
      return;
    }
    const timer = window.setTimeout(() => (layerAboveDrawer.current = false), 0);
    return () => window.clearTimeout(timer);
  }, [detailsOpen, sourceOpen]);

  const [thresholdsOpen, setThresholdsOpen] = useState(false);
  const [thresholds, setThresholds] = useState<LinkingThresholds>(DEFAULT_THRESHOLDS);
  const [thresholdsSaving, setThresholdsSaving] = useState(false);
  const [exportOpen, setExportOpen] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [exportFormat, setExportFormat] = useState<ExportFormat>("xlsx");
  const [exportColumns, setExportColumns] = useState<string[]>([...ALL_EXPORT_COLUMNS]);

  const structureScanId = text(structureSummary?.scanId) || null;
  const linkingScanId = text(linkingSummary?.scanId) || null;
  const fail = useCallback((reason: unknown) => setErrorMessage(errorText(reason)), []);

  // ---- Branches ----

  const loadBranch = useCallback(
    async (parentKey: string, scanId: string, cursor: string | null) => {
      const generation = treeGeneration.current;
      let wasKnown = false;
      setBranches((current) => {
        wasKnown = current[parentKey] !== undefined;
        return { ...current, [parentKey]: branchLoading(current[parentKey]) };
      });
      const query: Row = { scanId, parentNodeKey: parentKey, limit: BRANCH_LIMIT };
      if (cursor) query.cursor = cursor;
      try {
        const reply = await listSiteStructureNodes(query);
        if (generation !== treeGeneration.current) return false;
        setBranches((current) => ({ ...current, [parentKey]: branchAfterReply(current[parentKey], reply, cursor !== null) }));
        return true;
      } catch (reason) {
        if (generation !== treeGeneration.current) return false;
        setBranches((current) => {
          const next = { ...current };
          const kept = branchAfterFailure(current[parentKey], wasKnown);
          if (kept) next[parentKey] = kept;
          else delete next[parentKey];
          return next;
        });
        fail(reason);
        return false;
      }
    },
    [fail],
  );

  // ---- Project load ----

  useEffect(() => {
    treeGeneration.current += 1;
    setBranches({});
    setExpanded(new Set([ROOT_KEY]));
    setTreeSearch("");
    setSearchResults([]);
    setSectionMetrics({});
    setAnalysis(null);
    setAnalysedUrlId(null);
    setDetailsUrlId(null);
    if (!activeProjectId) {
      projectRequest.cancel();
      listRequest.cancel();
      setLinkingSummary(null);
      setStructureSummary(null);
      setPageRows([]);
      setTotal(0);
      setProjectLoading(false);
      return;
    }
    // The other project's scans are never sent with this project.
    setLinkingSummary(null);
    setStructureSummary(null);
    setPageRows([]);
    setTotal(0);
    setProjectLoading(true);
    setErrorMessage(null);
    const projectId = activeProjectId;
    void projectRequest
      .run(
        () => Promise.all([getInternalLinkingSummary(projectId), getSiteStructureSummary(projectId)]),
        async ([linking, structure]) => {
          setLinkingSummary(linking ?? null);
          setStructureSummary(structure ?? null);
          setThresholds(thresholdsOf(linking?.settings));
          const scanId = text(structure?.scanId);
          if (scanId) await loadBranch(ROOT_KEY, scanId, null);
        },
        (reason) => {
          setLinkingSummary(null);
          setStructureSummary(null);
          fail(reason);
        },
      )
      .then(() => setProjectLoading(false));
  }, [activeProjectId, projectRequest, listRequest, loadBranch, fail]);

  // The pages list starts again at its first page for another linking scan.
  useEffect(() => {
    setFilters((current) => (current.offset === 0 ? current : { ...current, offset: 0 }));
  }, [linkingScanId]);

  const toggleNode = useCallback(
    async (node: StructureNode) => {
      if (expanded.has(node.nodeKey)) {
        setExpanded((current) => {
          const next = new Set(current);
          next.delete(node.nodeKey);
          return next;
        });
        return;
      }
      if (!branches[node.nodeKey] && structureScanId) {
        const loaded = await loadBranch(node.nodeKey, structureScanId, null);
        if (!loaded) return;
      }
      setExpanded((current) => new Set(current).add(node.nodeKey));
    },
    [expanded, branches, structureScanId, loadBranch],
  );

  const showMore = useCallback(
    (parentKey: string) => {
      const cursor = branches[parentKey]?.nextCursor;
      if (cursor && structureScanId && !branches[parentKey]?.loading) void loadBranch(parentKey, structureScanId, cursor);
    },
    [branches, structureScanId, loadBranch],
  );

  // ---- Tree search ----

  useEffect(() => {
    searchRequest.cancel();
    const query = treeSearch.trim();
    if (!query || !structureScanId) {
      setSearchResults([]);
      setSearchLoading(false);
      return;
    }
    setSearchLoading(true);
    const timer = window.setTimeout(() => {
      void searchRequest
        .run(
          () => searchSiteStructureNodes({ scanId: structureScanId, query, limit: TREE_SEARCH_LIMIT }),
          (reply) => {
            setSearchResults(asNodes(reply));
            setSearchLoading(false);
          },
          (reason) => {
            fail(reason);
            setSearchLoading(false);
          },
        );
    }, TREE_SEARCH_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [treeSearch, structureScanId, searchRequest, fail]);

  // ---- Sections ----

  const rows = useMemo(() => treeRows(branches, expanded, treeSearch, searchResults), [branches, expanded, treeSearch, searchResults]);
  const sections = useMemo(() => sectionRows(branches, expanded), [branches, expanded]);
  const metricKeys = useMemo(() => sections.slice(0, SECTION_METRICS_LIMIT).map((node) => node.nodeKey), [sections]);
  const metricKeysJoined = metricKeys.join("\n");

  useEffect(() => {
    if (!activeProjectId || !linkingScanId || metricKeys.length === 0) {
      sectionsRequest.cancel();
      return;
    }
    void sectionsRequest.run(
      () => listInternalLinkingSections(activeProjectId, linkingScanId, metricKeys),
      (reply) => setSectionMetrics(sectionMetricsMap(reply)),
      fail,
    );
    // The call follows the set of keys, not the identity of the array holding them.
  }, [activeProjectId, linkingScanId, metricKeysJoined, sectionsRequest, fail]);

  // ---- Pages list ----

  useEffect(() => {
    if (!activeProjectId || !linkingScanId) {
      listRequest.cancel();
      setListLoading(false);
      return;
    }
    setListLoading(true);
    setErrorMessage(null);
    void listRequest.run(
      () => listInternalLinkingPages(linkingPageQuery(activeProjectId, linkingScanId, selectedKey, filters)),
      (reply) => {
        const value = (reply ?? {}) as Row;
        setPageRows(Array.isArray(value.items) ? (value.items as Row[]) : []);
        setTotal(number(value.total));
        setListLoading(false);
      },
      (reason) => {
        fail(reason);
        setListLoading(false);
      },
    );
  }, [activeProjectId, linkingScanId, selectedKey, filters, reloadTick, listRequest, fail]);

  const changePages = useCallback((changes: Partial<PagesFilters>) => setFilters((current) => changeFilters(current, changes)), []);
  const selectSection = useCallback((nodeKey: string) => {
    setSelectedKey(nodeKey);
    setFilters((current) => (current.offset === 0 ? current : { ...current, offset: 0 }));
  }, []);

  // ---- Page analysis ----

  const loadTab = useCallback(
    (tab: DrawerTab, projectId: string, scanId: string, urlId: string): Promise<Row[]> => {
      const direction = tabDirection(tab);
      if (direction === null) return listLinkDonorRecommendations(projectId, scanId, urlId).then((reply) => (Array.isArray(reply) ? (reply as Row[]) : []));
      return listInternalLinkingRelations(scanId, urlId, direction, 200).then((reply) => {
        const items = (reply as Row | null)?.items;
        return Array.isArray(items) ? (items as Row[]) : [];
      });
    },
    [],
  );

  const applyTabReply = useCallback((tab: DrawerTab, items: Row[]) => {
    if (tab === "donors") setDonors(items);
    else setRelations(items);
  }, []);

  const openAnalysis = useCallback(
    (row: Row) => {
      const urlId = text(row.urlId);
      if (!activeProjectId || !linkingScanId || !urlId) return;
      const projectId = activeProjectId;
      const scanId = linkingScanId;
      const tab = drawerTab;
      tabRequest.cancel();
      setAnalysedUrlId(urlId);
      setDrawerLoading(true);
      setTabLoading(false);
      setAnalysis(null);
      void analysisRequest
        .run(
          () => Promise.all([getInternalLinkingPage(projectId, scanId, urlId), loadTab(tab, projectId, scanId, urlId)]),
          ([page, items]) => {
            setAnalysis(page ?? null);
            applyTabReply(tab, items);
            setDrawerLoading(false);
          },
          (reason) => {
            fail(reason);
            setDrawerLoading(false);
          },
        );
    },
    [activeProjectId, linkingScanId, drawerTab, analysisRequest, tabRequest, loadTab, applyTabReply, fail],
  );

  const changeDrawerTab = useCallback(
    (tab: DrawerTab) => {
      const urlId = text((analysis?.page as Row | undefined)?.urlId);
      setDrawerTab(tab);
      if (!analysis || !activeProjectId || !linkingScanId || !urlId) return;
      setTabLoading(true);
      void tabRequest.run(
        () => loadTab(tab, activeProjectId, linkingScanId, urlId),
        (items) => {
          applyTabReply(tab, items);
          setTabLoading(false);
        },
        (reason) => {
          fail(reason);
          setTabLoading(false);
        },
      );
    },
    [analysis, activeProjectId, linkingScanId, tabRequest, loadTab, applyTabReply, fail],
  );

  const closeDrawer = useCallback(() => {
    analysisRequest.cancel();
    tabRequest.cancel();
    setAnalysis(null);
    setDrawerLoading(false);
    setTabLoading(false);
  }, [analysisRequest, tabRequest]);

  const changePriority = useCallback(
    async (priority: string) => {
      const page = analysis?.page as Row | undefined;
      const normalizedUrl = text(page?.normalizedUrl) || text(page?.url);
      if (!activeProjectId || !page || !normalizedUrl) return;
      try {
        await updateInternalLinkingPriority(activeProjectId, normalizedUrl, priority);
        setAnalysis((current) => (current && current.page === page ? { ...current, page: { ...page, priority } } : current));
        setReloadTick((tick) => tick + 1);
      } catch (reason) {
        fail(reason);
      }
    },
    [analysis, activeProjectId, fail],
  );

  // ---- Thresholds and export ----

  const saveThresholds = useCallback(async () => {
    if (!activeProjectId) return;
    setThresholdsSaving(true);
    try {
      const stored = thresholdsOf(await updateInternalLinkingSettings(activeProjectId, { ...thresholds }));
      setThresholds(stored);
      setLinkingSummary((current) => (current ? { ...current, settings: stored } : current));
      setThresholdsOpen(false);
      setReloadTick((tick) => tick + 1);
    } catch (reason) {
      fail(reason);
    } finally {
      setThresholdsSaving(false);
    }
  }, [activeProjectId, thresholds, fail]);

  const runExport = useCallback(async () => {
    if (!activeProjectId || !linkingScanId) return;
    setExporting(true);
    try {
      const query = linkingPageQuery(activeProjectId, linkingScanId, selectedKey, filters);
      delete query.limit;
      delete query.offset;
      const written = await exportInternalLinkingPagesWithOptions(query, { format: exportFormat, columns: exportColumns, language });
      const filePath = text((written as unknown as Row | null)?.filePath);
      if (filePath) await openExportFile(filePath).catch((reason) => Promise.reject(coreText(errorText(reason))));
      setExportOpen(false);
    } catch (reason) {
      fail(reason);
    } finally {
      setExporting(false);
    }
  }, [activeProjectId, linkingScanId, selectedKey, filters, exportFormat, exportColumns, language, fail, coreText]);

  // ---- The page ----

  if (!activeProjectId) {
    if (projectsLoading) return <PanelSkeleton rows={6} />;
    return <EmptyState title={t("structureLinking.selectProject")} hint={t("structureLinking.projectHint")} />;
  }
  if (projectLoading && !linkingSummary) return <PanelSkeleton rows={6} />;
  if (!linkingSummary) {
    return (
      <>
        <EmptyState title={t("structureLinking.noScan")} hint={t("structureLinking.scanHint")} />
        <ErrorToast message={errorMessage} onClose={() => setErrorMessage(null)} closeLabel={t("structureLinking.close")} />
      </>
    );
  }

  const drawerOpen = analysis !== null || drawerLoading;
  return (
    <div className="flex flex-col gap-5" data-testid="structure-page">
      <HeaderPanel summary={linkingSummary} onThresholds={() => setThresholdsOpen(true)} />
      {/* Side by side only where the main panel keeps room for its tables beside the 390 px tree;
          on narrower windows the tree stands above it at full width, with a bounded height. */}
      <div className="flex flex-col gap-5 min-[1800px]:flex-row min-[1800px]:items-start">
        <aside
          className="flex max-h-96 min-h-0 w-full flex-col overflow-y-auto rounded-2xl border border-slate-200 bg-panel min-[1800px]:max-h-none min-[1800px]:w-[390px] min-[1800px]:shrink-0 min-[1800px]:overflow-visible"
          data-testid="structure-tree-panel"
        >
          <div className="flex items-start gap-2 border-b border-slate-100 p-4">
            <FolderTree aria-hidden="true" className="mt-0.5 h-4 w-4 text-cyan-700" />
            <div>
              <h2 className="text-sm font-semibold text-slate-900">{t("structureLinking.tree")}</h2>
              <p className="text-xs text-slate-500">{t("structureLinking.sectionFilterHint")}</p>
            </div>
          </div>
          <UrlTree
            rows={rows}
            expanded={expanded}
            selectedKey={selectedKey}
            searchText={treeSearch}
            searchLoading={searchLoading}
            onSearch={setTreeSearch}
            onSelect={selectSection}
            onToggle={(node) => void toggleNode(node)}
            onMore={showMore}
          />
        </aside>
        <section className="min-w-0 flex-1 rounded-2xl border border-slate-200 bg-panel">
          <div className="flex flex-wrap items-center justify-between gap-3 border-b border-slate-100 p-4">
            <div className="flex gap-1" role="tablist">
              {(["sections", "pages"] as const).map((tab) => (
                <Button
                  key={tab}
                  role="tab"
                  aria-selected={activeTab === tab}
                  variant={activeTab === tab ? "primary" : "ghost"}
                  onClick={() => setActiveTab(tab)}
                >
                  {t(`structureLinking.${tab}`)}
                </Button>
              ))}
            </div>
            <PagesToolbar search={filters.search} onSearch={(search) => changePages({ search })} onExport={() => setExportOpen(true)} />
          </div>
          {activeTab === "sections" ? (
            <SectionsTable
              sections={sections}
              metrics={sectionMetrics}
              selectedKey={selectedKey}
              onOpenPages={(nodeKey) => {
                selectSection(nodeKey);
                setActiveTab("pages");
              }}
            />
          ) : (
            <PagesView
              filters={filters}
              onChange={changePages}
              rows={pageRows}
              total={total}
              loading={listLoading}
              selectedKey={selectedKey}
              onClearSection={() => selectSection(ROOT_KEY)}
              analysedUrlId={analysedUrlId}
              onOpen={openAnalysis}
            />
          )}
        </section>
      </div>
      {drawerOpen && (
        <PageAnalysisDrawer
          analysis={analysis}
          loading={drawerLoading}
          tab={drawerTab}
          tabLoading={tabLoading}
          relations={relations}
          donors={donors}
          layerAbove={() => layerAboveDrawer.current || detailsOpen || sourceOpen}
          onTab={changeDrawerTab}
          onPriority={(priority) => void changePriority(priority)}
          onOpenDetails={setDetailsUrlId}
          onOpenSource={(url, line) => source.open(url, line > 0 ? line : null)}
          onClose={closeDrawer}
        />
      )}
      <ThresholdsDialog
        open={thresholdsOpen}
        draft={thresholds}
        saving={thresholdsSaving}
        onDraft={setThresholds}
        onSave={() => void saveThresholds()}
        onClose={() => setThresholdsOpen(false)}
      />
      <ExportDialog
        open={exportOpen}
        total={total}
        format={exportFormat}
        columns={exportColumns}
        exporting={exporting}
        onFormat={setExportFormat}
        onColumns={setExportColumns}
        onExport={() => void runExport()}
        onClose={() => setExportOpen(false)}
      />
      <PageSourceViewer {...source.viewer} />
      {detailsUrlId && linkingScanId && <UrlDetailsOverlay scanId={linkingScanId} urlId={detailsUrlId} onClose={() => setDetailsUrlId(null)} />}
      <ErrorToast message={errorMessage} onClose={() => setErrorMessage(null)} closeLabel={t("structureLinking.close")} />
    </div>
  );
}

function EmptyState({ title, hint }: { title: string | undefined; hint: string | undefined }) {
  return (
    <section className="flex flex-col items-center gap-2 rounded-2xl border border-slate-200 bg-panel p-10 text-center" data-testid="structure-empty">
      <Sparkles aria-hidden="true" className="h-8 w-8 text-slate-400" />
      <h1 className="text-lg font-semibold text-slate-900">{title}</h1>
      <p className="max-w-md text-sm text-slate-500">{hint}</p>
    </section>
  );
}

function ErrorToast({ message, onClose, closeLabel }: { message: string | null; onClose: () => void; closeLabel: string | undefined }) {
  if (!message) return null;
  return (
    <div
      role="alert"
      data-testid="structure-error"
      className="pointer-events-auto fixed bottom-6 left-1/2 z-[80] flex max-w-xl -translate-x-1/2 items-center gap-3 rounded-xl bg-red-900 px-4 py-3 text-sm text-white shadow-lg"
    >
      <span className="min-w-0 break-words">{message}</span>
      <Button variant="unstyled" className="shrink-0 rounded-md px-2 py-1 font-semibold hover:bg-red-800" onClick={onClose}>
        {closeLabel}
      </Button>
    </div>
  );
}

function HeaderPanel({ summary, onThresholds }: { summary: Row; onThresholds: () => void }) {
  const { t } = useI18n();
  const score = number(summary.healthScore);
  const tiles: [string, string, string][] = [
    ["structureLinking.health", `${formatInteger(score)}/100`, TONE_TEXT[healthTone(score)]],
    ["structureLinking.eligible", formatInteger(number(summary.eligiblePages)), "text-slate-900"],
    ["structureLinking.orphans", formatInteger(number(summary.orphanPages)), "text-red-600"],
    ["structureLinking.weak", formatInteger(number(summary.weakPages)), "text-amber-600"],
    ["structureLinking.sitewideOnly", formatInteger(number(summary.sitewideOnlyPages)), "text-slate-900"],
    ["structureLinking.deep", formatInteger(number(summary.deepPages)), "text-amber-600"],
    ["structureLinking.deadEnds", formatInteger(number(summary.deadEndPages)), "text-slate-900"],
    ["structureLinking.badTargets", formatInteger(number(summary.unhealthyTargetLinks)), "text-red-600"],
  ];
  return (
    <section className="rounded-2xl border border-slate-200 bg-panel p-5">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h1 className="text-xl font-semibold text-slate-900">{t("structureLinking.title")}</h1>
          <p className="mt-1 max-w-3xl text-sm text-slate-500">{t("structureLinking.description")}</p>
        </div>
        <Tooltip content={t("structureLinking.thresholdHint")}>
          <Button variant="outline" aria-label={t("structureLinking.configureThresholds")} onClick={onThresholds}>
            <SlidersHorizontal aria-hidden="true" className="h-4 w-4" />
            {t("structureLinking.thresholds")}
          </Button>
        </Tooltip>
      </div>
      <dl className="mt-4 grid grid-cols-2 gap-3 md:grid-cols-4 xl:grid-cols-8" data-testid="structure-tiles">
        {tiles.map(([key, value, tone]) => (
          <div key={key} className="rounded-xl border border-slate-200 p-3">
            <dt className="text-xs text-slate-500">{t(key)}</dt>
            <dd className={cn("mt-1 text-lg font-semibold", tone)}>{value}</dd>
          </div>
        ))}
      </dl>
      <UnreadLinksNotice summary={summary} />
    </section>
  );
}

