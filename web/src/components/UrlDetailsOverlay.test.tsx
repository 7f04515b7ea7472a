import { act, configure, fireEvent, screen, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { deferred } from "../test/fakeBridge";
import { mountPage } from "../test/mountPage";
import { UrlDetailsOverlay } from "./UrlDetailsOverlay";
import { urlText, urlTitle } from "../test/urlText";

const DOT = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

function details(changes: Record<string, unknown> = {}, domItems: unknown[] = [], nonDomItems: unknown[] = []) {
  return {
    url: {
      id: "u1",
      url: "https://site.test/a?x=1",
      normalizedUrl: "https://site.test/a",
      title: "  Page A  ",
      statusCode: 200,
      indexable: true,
      responseTimeMs: 120,
      crawlDepth: 2,
      urlDepth: 1,
      wordCount: 1500,
      ...changes,
    },
    domItems,
    nonDomItems,
  };
}

const image = (id: string, primary: string, alt: string | null, sourceLine: number | null = null) => ({
  id,
  itemType: "image",
  label: "img",
  primary,
  secondary: alt,
  meta: null,
  domOrder: 0,
  sourceLine,
});

const tabs = () => screen.getAllByRole("tab").map((tab) => tab.textContent);
// The value of a figure of the headline band.
const figure = (name: string) => screen.getByText(name, { selector: "dt" }).nextElementSibling?.textContent;

// The finds wait for replies that a loaded machine may deliver late; no test here measures time.
configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 20_000 });

describe("UrlDetailsOverlay", () => {
  it("loads the URL's details and shows the headline band and one tab per group with data", async () => {
    const { calls } = mountPage(<UrlDetailsOverlay scanId="s1" urlId="u1" onClose={() => {}} />, {
      get_scan_url_details: () =>
        details({ jsonldCount: 2, jsonldTypes: "Product" }, [], [
          { label: "Status", value: "200" },
          { label: "X-Robots-Tag", value: "noindex" },
          { label: "Server", value: "fixture" },
        ]),
    });
    await screen.findAllByText(urlText("https://site.test/a"));
    expect(calls.find((call) => call.name === "get_scan_url_details")?.args).toEqual({ scanId: "s1", urlId: "u1" });
    expect(screen.getAllByRole("heading", { name: "Page A" }).length).toBeGreaterThan(0);
    expect(screen.getByText("Indexable")).toBeTruthy();
    expect(screen.getByText("120 ms")).toBeTruthy();
    // Words, grouped the Russian way (the text matcher reads the no-break space as a blank).
    expect(screen.getByText("1 500")).toBeTruthy();
    // A JSON-LD count without structured items still gives its tab, sized by the count.
    expect(tabs()).toEqual(["Structured data2", "Overview1", "Indexability1", "HTTP headers1"]);
    expect(screen.getByRole("tab", { name: /Structured data/ }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByText("Product")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: /Indexability/ }));
    expect(within(screen.getByRole("tabpanel")).getByText("X-Robots-Tag")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: /HTTP headers/ }));
    expect(within(screen.getByRole("tabpanel")).queryByText("X-Robots-Tag")).toBeNull();
  });

  it("shows a JSON-LD block that fails to parse as present, with its parse error in words", async () => {
    const report = '{"blockIndex":1,"error":"Missing a name for object member.","errorColumn":9,"errorLine":2,"status":"parse_error"}';
    mountPage(<UrlDetailsOverlay scanId="s1" urlId="u1" onClose={() => {}} />, {
      get_scan_url_details: () =>
        details({ jsonldCount: 1, jsonldTypes: "", jsonldParseErrors: 1, jsonldEmptyBlocks: 0 }, [
          { id: "j1", itemType: "jsonld_error", label: "JSON-LD syntax error", primary: "Missing a name for object member.", secondary: "Block #1", meta: report, domOrder: 4, sourceLine: 12 },
        ]),
    });
    const tab = await screen.findByRole("tab", { name: /Structured data/ });
    expect(tab.getAttribute("aria-selected")).toBe("true");
    const panel = screen.getByRole("tabpanel");
    const summary = within(panel).getByText("JSON-LD").closest("tr")!;
    expect(within(summary).getByText("Present, blocks not parsed: 1")).toBeTruthy();
    expect(within(summary).queryByText("Missing")).toBeNull();
    const item = panel.querySelector("[data-dom-item='jsonld_error']") as HTMLElement;
    expect(within(item).getByText("Missing a name for object member.")).toBeTruthy();
    expect(within(item).getByText("Syntax error at line 2, column 9")).toBeTruthy();
    expect(panel.textContent).not.toContain("blockIndex");
  });

  it("shows data: images and only a placeholder with an open button for any other image address", async () => {
    mountPage(<UrlDetailsOverlay scanId="s1" urlId="u1" onClose={() => {}} />, {
      get_scan_url_details: () =>
        details({ imageResourceCount: 5 }, [
          image("i1", "https://cdn.test/img/photo.jpg", "A photo", 12),
          image("i2", DOT, ""),
          image("i3", "/img/relative.png", null),
        ]),
    });
    const tab = await screen.findByRole("tab", { name: /Images/ });
    expect(tab.textContent).toBe("Images5");
    const panel = screen.getByRole("tabpanel");
    const figures = within(panel).getAllByRole("definition").map((figure) => figure.textContent);
    expect(figures).toEqual(["5", "Not measured", "3"]);
    const images = Array.from(panel.querySelectorAll("img")).map((element) => element.getAttribute("src"));
    expect(images).toEqual([DOT]);
    expect(panel.querySelectorAll("[data-image-placeholder]")).toHaveLength(2);
    expect(within(panel).getByText("#1 photo.jpg")).toBeTruthy();
    expect(within(panel).getAllByText("Alt missing")).toHaveLength(2);
    expect(within(panel).getByText("Alt present")).toBeTruthy();
  });

  it("opens the source at an item's line with the display URL and no target, and Escape closes the viewer first", async () => {
    const source = deferred<unknown>();
    let closed = 0;
    const { calls } = mountPage(<UrlDetailsOverlay scanId="s1" urlId="u1" onClose={() => (closed += 1)} />, {
      get_scan_url_details: () => details({}, [{ id: "t", itemType: "title", label: "Title", primary: "Page A", secondary: null, meta: null, domOrder: 3, sourceLine: 7 }]),
      get_page_source: () => source.promise,
    });
    const line = await screen.findByRole("button", { name: "Open source code at line 7." });
    expect(screen.getByText("6 chars")).toBeTruthy();
    expect(screen.getByText("#3")).toBeTruthy();
    fireEvent.click(line);
    expect(calls.find((call) => call.name === "get_page_source")?.args).toEqual({ url: "https://site.test/a", target: null });
    expect(screen.getByTestId("page-source-viewer").textContent).toContain("Loading source code...");
    expect((screen.getByTestId("open-source") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      source.resolve({
        url: "https://site.test/a",
        finalUrl: "https://site.test/a",
        statusCode: 200,
        contentType: "text/html",
        source: "<p>x</p>",
        byteLength: 6 * 1024 * 1024,
        truncated: true,
        displayRows: [],
        targetRow: null,
        targetSourceLine: null,
        encoding: "windows-1251",
        encodingSource: "lateMeta",
      });
    });
    const viewer = screen.getByTestId("page-source-viewer");
    expect(within(viewer).getByText("Truncated")).toBeTruthy();
    expect(within(viewer).getByTestId("source-encoding").textContent).toBe(
      "Encoding windows-1251: from a meta element after the first 1024 bytes",
    );
    expect(within(viewer).getByText("6.0 MB")).toBeTruthy();
    // No target was asked for, so no "not found" warning.
    expect(within(viewer).queryByText(/could not be uniquely identified/)).toBeNull();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(screen.queryByTestId("page-source-viewer")).toBeNull();
    expect(screen.getByTestId("url-details-overlay")).toBeTruthy();
    expect(closed).toBe(0);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(closed).toBe(1);
  });

  it("shows its URLs as people read them, the stored form below the address, and opens and fetches the stored form", async () => {
    const stored = "https://xn--80akhbyknj4f.test/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/%E6%97%A5%E6%9C%AC%2F";
    const shown = "https://испытание.test/каталог/日本%2F";
    const link = "https://site.test/%D1%87%D0%B0%D0%B9";
    const { calls } = mountPage(<UrlDetailsOverlay scanId="s1" urlId="u1" onClose={() => {}} />, {
      get_scan_url_details: () =>
        details({ url: stored, normalizedUrl: stored }, [
          { id: "l", itemType: "link", label: "a", primary: "/%D1%87%D0%B0%D0%B9", secondary: link, meta: "Чай", domOrder: 1, sourceLine: 4 },
        ], [{ label: "AMP URL", value: "https://site.test/amp/%D1%87%D0%B0%D0%B9" }]),
      get_page_source: () => new Promise(() => {}),
      "plugin:opener|open_url": () => null,
    });
    const address = await screen.findByTestId("details-address");
    expect(urlTitle(within(address).getByText(urlText(shown)))).toBe(stored);
    expect(within(address).getByText(`Stored as: ${stored}`)).toBeTruthy();
    // The header line and the band, each with the stored form as its tooltip.
    expect(screen.getAllByText(urlText(shown)).map(urlTitle)).toEqual([stored, stored]);
    const panel = screen.getByRole("tabpanel");
    expect(urlTitle(within(panel).getByText(urlText("https://site.test/чай")))).toBe(link);
    expect(within(panel).getByText(urlText("/чай"))).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: /Resources/ }));
    expect(within(screen.getByRole("tabpanel")).getByText("https://site.test/amp/чай")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    fireEvent.click(screen.getByTestId("open-source"));
    expect(calls.find((call) => call.name === "plugin:opener|open_url")?.args).toEqual({ url: stored });
    expect(calls.find((call) => call.name === "get_page_source")?.args).toEqual({ url: stored, target: null });
  });

  it("shows the core's failure in the URL unavailable panel", async () => {
    mountPage(<UrlDetailsOverlay scanId="s1" urlId="u1" onClose={() => {}} />, {
      get_scan_url_details: () => {
        throw "Scan was not found.";
      },
    });
    expect((await screen.findByRole("alert")).textContent).toBe("URL unavailableScan was not found.");
  });

  it("says not found for an empty reply, and that no DOM data was saved for a URL without items", async () => {
    const first = mountPage(<UrlDetailsOverlay scanId="s1" urlId="u1" onClose={() => {}} />, { get_scan_url_details: () => null });
    expect((await screen.findByRole("alert")).textContent).toBe("URL unavailableURL was not found.");
    first.view.unmount();
    mountPage(<UrlDetailsOverlay scanId="s1" urlId="u2" onClose={() => {}} />, { get_scan_url_details: () => details({ title: " " }) });
    await screen.findByText("DOM data was not saved for this URL. This is expected for request errors.");
    expect(screen.queryAllByRole("tab")).toHaveLength(0);
    expect(screen.getAllByText("Missing").length).toBeGreaterThan(0);
  });

  it("says a page that was not read is not read, with its reason, in place of its empty parsed fields", async () => {
    mountPage(<UrlDetailsOverlay scanId="s1" urlId="u1" onClose={() => {}} />, {
      get_scan_url_details: () =>
        details(
          { title: null, wordCount: 0, indexable: false, indexabilityStatus: "unknown", parseSkipReason: "parse_time_limit" },
          [],
          [
            { label: "Status", value: "200" },
            { label: "Server", value: "fixture" },
            { label: "Words", value: "Not read: parse_time_limit" },
          ],
        ),
    });
    const notice = await screen.findByTestId("url-not-read");
    const words = "Not read: Page parses past the time limit";
    expect(notice.textContent).toBe(words);
    expect(screen.getAllByRole("heading", { name: words }).length).toBeGreaterThan(0);
    expect(screen.getByText("Unknown (not read)")).toBeTruthy();
    expect(screen.queryByText("Noindex")).toBeNull();
    expect(screen.queryByText("Missing")).toBeNull();
    // The word count is not a zero, and the fetch's facts still show.
    expect(figure("Words")).toBe(words);
    expect(figure("Time")).toBe("120 ms");
    fireEvent.click(screen.getAllByRole("tab").find((tab) => tab.textContent?.startsWith("HTTP")) ?? screen.getAllByRole("tab")[0]);
    expect(screen.getAllByText("fixture").length).toBeGreaterThan(0);
  });

  it("shows a page that was read with its own values and no not-read notice", async () => {
    mountPage(<UrlDetailsOverlay scanId="s1" urlId="u1" onClose={() => {}} />, {
      get_scan_url_details: () => details({ wordCount: 0, indexable: false, indexabilityStatus: "noindex", parseSkipReason: null }),
    });
    await screen.findAllByRole("heading", { name: "Page A" });
    expect(screen.queryByTestId("url-not-read")).toBeNull();
    expect(screen.getByText("Noindex")).toBeTruthy();
    expect(figure("Words")).toBe("0");
  });

  it("ignores a reply for a URL it no longer shows", async () => {
    const late = deferred<unknown>();
    const handlers = {
      get_scan_url_details: (args: Record<string, unknown>) => (args.urlId === "old" ? late.promise : details({ title: "New page" })),
    };
    function Host() {
      const [urlId, setUrlId] = useState("old");
      return (
        <>
          <UrlDetailsOverlay scanId="s1" urlId={urlId} onClose={() => {}} />
          <button type="button" data-testid="switch" onClick={() => setUrlId("new")} />
        </>
      );
    }
    mountPage(<Host />, handlers);
    fireEvent.click(screen.getByTestId("switch"));
    await screen.findAllByRole("heading", { name: "New page" });
    await act(async () => late.resolve(details({ title: "Old page" })));
    expect(screen.queryAllByRole("heading", { name: "Old page" })).toHaveLength(0);
  });

  it("sorts every fact table by field or value, reversing on the active column", async () => {
    mountPage(<UrlDetailsOverlay scanId="s1" urlId="u1" onClose={() => {}} />, {
      get_scan_url_details: () =>
        details({}, [], [
          { label: "Server", value: "b" },
          { label: "Content-Type", value: "c" },
          { label: "Cache-Control", value: "a" },
        ]),
    });
    await screen.findByRole("tab", { name: /HTTP headers/ });
    const column = () => Array.from(document.querySelectorAll("[data-fact-table] tbody tr td:first-child")).map((cell) => cell.textContent);
    expect(column()).toEqual(["Cache-Control", "Content-Type", "Server"]);
    fireEvent.click(screen.getByRole("button", { name: /^Field/ }));
    expect(column()).toEqual(["Server", "Content-Type", "Cache-Control"]);
    expect(screen.getByRole("button", { name: /^Field/ }).textContent).toContain("DESC");
    fireEvent.click(screen.getByRole("button", { name: /^Value/ }));
    expect(column()).toEqual(["Cache-Control", "Server", "Content-Type"]);
  });
});
