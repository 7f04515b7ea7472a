// Test-only entry, never part of the packed interface: the URL table alone with synthetic rows, for
// the browser suite's scale case and the interface benchmark. The address sets the size:
// url-table.html?rows=100000&columns=40. `window.__urlTableHarness` reports what the page holds.

import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import "./harness.css";
import { I18nProvider } from "../src/i18n/I18nProvider";
import type { UrlRow } from "../src/pages/urls/urlCells";
import { allUrlColumns, defaultUrlQuery } from "../src/pages/urls/urlExplorerState";
import { UrlInventoryTable } from "../src/pages/urls/UrlInventoryTable";

const params = new URLSearchParams(window.location.search);
const rowCount = Number(params.get("rows") ?? "100000");
const columnCount = Number(params.get("columns") ?? "40");

function syntheticRow(index: number): UrlRow {
  return {
    id: `row-${index}`,
    url: `https://site.test/section-${index % 14}/item-${index}`,
    normalizedUrl: `https://site.test/section-${index % 14}/item-${index}`,
    statusCode: index % 50 === 47 ? 404 : 200,
    contentType: "text/html; charset=utf-8",
    responseTimeMs: 40 + (index % 700),
    title: `Item listing ${index} | Site`,
    titleCount: 1,
    titleLength: 24,
    metaDescription: `About item ${index}, with enough words to describe it.`,
    metaDescriptionCount: 1,
    metaDescriptionLength: 52,
    h1: `Item ${index}`,
    h1Count: 1,
    h1Length: 9,
    h2Count: index % 3,
    wordCount: 400 + (index % 300),
    textToCodeRatio: 0.2,
    canonical: `https://site.test/section-${index % 14}/item-${index}`,
    canonicalIsSelf: true,
    indexabilityStatus: "indexable",
    indexable: true,
    foundInSitemap: index % 10 !== 0,
    inlinksCount: index % 40,
    outlinksCount: 12,
    crawlDepth: index % 5,
    urlDepth: 2,
    resourceTotalSize: (index * 7919) % 2100000,
    server: "nginx",
  };
}

const rows = Array.from({ length: rowCount }, (_, index) => syntheticRow(index));
const columns = allUrlColumns.slice(0, columnCount);

function Harness() {
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const noop = () => undefined;
  return (
    <UrlInventoryTable
      query={{ ...defaultUrlQuery, limit: 1000 }}
      response={{ items: rows, total: rows.length, limit: rows.length, offset: 0 }}
      visibleColumns={columns}
      activeColumnSetId="seo_audit"
      customColumnSets={[]}
      selectedUrlIds={selected}
      refreshingUrlIds={new Set()}
      viewedUrlIds={new Set()}
      allOnPageSelected={false}
      someOnPageSelected={selected.size > 0}
      currentPage={1}
      totalPages={1}
      rangeLabel={`1-${rows.length} / ${rows.length}`}
      loading={false}
      exporting={false}
      urlError={null}
      onQueryChange={noop}
      onSortChange={noop}
      onPageChange={noop}
      onSelectionChange={(id, checked) =>
        setSelected((current) => {
          const next = new Set(current);
          if (checked) next.add(id);
          else next.delete(id);
          return next;
        })
      }
      onPageSelectionChange={noop}
      onOpen={noop}
      onExport={noop}
      onRecrawl={noop}
      onColumnSetChange={noop}
      onVisibleColumnsChange={noop}
      onColumnSetSave={noop}
      onColumnSetDelete={noop}
      onColumnReset={noop}
    />
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <I18nProvider>
      <Harness />
    </I18nProvider>
  </StrictMode>,
);
(window as unknown as { __urlTableHarness: object }).__urlTableHarness = { rows: rowCount, columns: columns.length };
