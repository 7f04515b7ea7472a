// The URL tree: a search field over one flat, windowed list of node, "loading" and "more" rows.
// Rows are focusable: Enter or Space selects, the right and left arrows expand and collapse,
// the up and down arrows move between rows.

import { useVirtualizer } from "@tanstack/react-virtual";
import { ChevronDown, ChevronRight, LoaderCircle, Search } from "lucide-react";
import { useRef, type KeyboardEvent } from "react";
import { Button } from "../../components/Button";
import { TextField } from "../../components/TextField";
import { cn } from "../../components/cn";
import { useI18n } from "../../i18n/I18nProvider";
import { formatInteger } from "../../lib/format";
import { ReadableUrl } from "../../components/ReadableUrl";
import { rowIndent, type StructureNode, type TreeRow } from "./structureState";
import { SEARCH_TEXT_MAX_LENGTH } from "../../lib/searchText";

export const TREE_ROW_ESTIMATE_PX = 72;
export const TREE_OVERSCAN_ROWS = 8;

export interface UrlTreeProps {
  rows: TreeRow[];
  expanded: ReadonlySet<string>;
  selectedKey: string;
  searchText: string;
  searchLoading: boolean;
  onSearch: (text: string) => void;
  onSelect: (nodeKey: string) => void;
  onToggle: (node: StructureNode) => void;
  onMore: (parentKey: string) => void;
}

export function UrlTree(props: UrlTreeProps) {
  const { t } = useI18n();
  const { rows, expanded, selectedKey, searchText } = props;
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const searching = searchText.trim() !== "";
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => TREE_ROW_ESTIMATE_PX,
    overscan: TREE_OVERSCAN_ROWS,
    getItemKey: (index) => rows[index]?.key ?? index,
    initialRect: { width: 390, height: 640 },
  });

  const focusRow = (index: number) => {
    if (index < 0 || index >= rows.length) return;
    virtualizer.scrollToIndex(index);
    // The row may only be drawn after the scroll.
    requestAnimationFrame(() => scrollRef.current?.querySelector<HTMLElement>(`[data-tree-index="${index}"]`)?.focus());
  };

  const onRowKey = (event: KeyboardEvent<HTMLDivElement>, index: number, node: StructureNode) => {
    if (event.target !== event.currentTarget) return;
    const hasChildren = node.childCount > 0 && !searching;
    if (event.key === "Enter" || event.key === " ") props.onSelect(node.nodeKey);
    else if (event.key === "ArrowRight" && hasChildren && !expanded.has(node.nodeKey)) props.onToggle(node);
    else if (event.key === "ArrowLeft" && hasChildren && expanded.has(node.nodeKey)) props.onToggle(node);
    else if (event.key === "ArrowDown") focusRow(index + 1);
    else if (event.key === "ArrowUp") focusRow(index - 1);
    else return;
    event.preventDefault();
  };

  const empty = rows.length === 0 && !props.searchLoading;
  return (
    <div className="flex min-h-0 flex-col gap-3 p-4">
      <TextField
        label={t("structureLinking.treeSearch") ?? ""}
        hideLabel
        placeholder={t("structureLinking.treePlaceholder")}
        leading={<Search aria-hidden="true" className="h-4 w-4" />}
        value={searchText}
        maxLength={SEARCH_TEXT_MAX_LENGTH}
        onChange={(event) => props.onSearch(event.target.value)}
      />
      {empty ? (
        <p className="py-6 text-center text-sm text-slate-500" data-testid="tree-empty">
          {t(searching ? "structureLinking.noMatches" : "structureLinking.noSections")}
        </p>
      ) : (
        <div
          ref={scrollRef}
          role="tree"
          aria-label={t("structureLinking.tree")}
          aria-busy={props.searchLoading || undefined}
          data-testid="url-tree"
          className="relative h-[calc(100vh-320px)] min-h-[360px] overflow-y-auto"
        >
          <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
            {virtualizer.getVirtualItems().map((item) => {
              const row = rows[item.index];
              const style = { transform: `translateY(${item.start}px)`, paddingLeft: rowIndent(row) };
              if (row.kind !== "node") {
                return (
                  <div
                    key={item.key}
                    ref={virtualizer.measureElement}
                    data-index={item.index}
                    role="none"
                    className="absolute top-0 left-0 w-full py-2 pr-2"
                    style={style}
                  >
                    {row.kind === "loading" ? (
                      <span className="flex items-center gap-2 text-xs text-slate-500">
                        <LoaderCircle aria-hidden="true" className="h-3.5 w-3.5 animate-spin" />
                        {t("structureLinking.loadingSections")}
                      </span>
                    ) : (
                      <Button variant="outline" className="h-8 text-xs" data-more-of={row.parentKey} onClick={() => props.onMore(row.parentKey)}>
                        {t("structureLinking.showMore")}
                      </Button>
                    )}
                  </div>
                );
              }
              const node = row.node;
              const hasChildren = node.childCount > 0 && !searching;
              const isExpanded = expanded.has(node.nodeKey);
              const selected = node.nodeKey === selectedKey;
              return (
                <div
                  key={item.key}
                  ref={virtualizer.measureElement}
                  data-index={item.index}
                  data-tree-index={item.index}
                  data-node-key={node.nodeKey}
                  role="treeitem"
                  tabIndex={0}
                  aria-level={row.depth + 1}
                  aria-posinset={row.position}
                  aria-setsize={row.setSize}
                  aria-selected={selected}
                  aria-expanded={hasChildren ? isExpanded : undefined}
                  onClick={() => props.onSelect(node.nodeKey)}
                  onKeyDown={(event) => onRowKey(event, item.index, node)}
                  className={cn(
                    "absolute top-0 left-0 flex w-full cursor-pointer items-start gap-1.5 rounded-lg py-2 pr-2 outline-none focus-visible:ring-2 focus-visible:ring-cyan-500",
                    selected ? "bg-cyan-50" : "hover:bg-slate-50",
                  )}
                  style={style}
                >
                  {hasChildren ? (
                    <Button
                      variant="unstyled"
                      className="mt-0.5 flex h-6 w-6 shrink-0 items-center justify-center rounded-md text-slate-500 hover:bg-slate-100"
                      aria-label={t(isExpanded ? "structureLinking.collapseSection" : "structureLinking.expandSection")}
                      onClick={(event) => {
                        event.stopPropagation();
                        props.onToggle(node);
                      }}
                    >
                      {isExpanded ? <ChevronDown aria-hidden="true" className="h-4 w-4" /> : <ChevronRight aria-hidden="true" className="h-4 w-4" />}
                    </Button>
                  ) : (
                    <span aria-hidden="true" className="h-6 w-6 shrink-0" />
                  )}
                  <span className="min-w-0 flex-1">
                    <span className="line-clamp-2 text-sm font-semibold break-all text-slate-900" title={node.nodeKey}>
                      <ReadableUrl url={node.nodeKey} />
                    </span>
                    <span className="block truncate text-xs text-slate-500" title={node.pageTitle ?? undefined}>
                      {node.pageTitle ?? t("structureLinking.noTitle")}
                    </span>
                  </span>
                  <span className="shrink-0 text-xs font-semibold text-slate-600">{formatInteger(node.totalUrls)}</span>
                </div>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}
