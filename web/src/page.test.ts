import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const webRoot = join(dirname(fileURLToPath(import.meta.url)), "..");

function parse(file: string, type: DOMParserSupportedType): Document {
  return new DOMParser().parseFromString(readFileSync(join(webRoot, file), "utf8"), type);
}

describe("index.html", () => {
  const source = readFileSync(join(webRoot, "index.html"), "utf8");
  const page = parse("index.html", "text/html");

  it("is an HTML5 document in Russian", () => {
    expect(source.startsWith("<!doctype html>")).toBe(true);
    expect(page.documentElement.getAttribute("lang")).toBe("ru");
  });

  it("declares, in order, charset, viewport, icon, title and the module script", () => {
    const head = Array.from(page.head.children).map((element) => {
      const tag = element.tagName.toLowerCase();
      if (tag === "meta") return element.hasAttribute("charset") ? `charset=${element.getAttribute("charset")}` : `${element.getAttribute("name")}=${element.getAttribute("content")}`;
      if (tag === "link") return `${element.getAttribute("rel")} ${element.getAttribute("type")} ${element.getAttribute("href")}`;
      if (tag === "title") return `title=${element.textContent}`;
      return `${tag} ${element.getAttribute("type")}`;
    });
    expect(head).toEqual([
      "charset=UTF-8",
      "viewport=width=device-width, initial-scale=1.0",
      "icon image/svg+xml /favicon.svg",
      "title=Veldcrawl",
      "script module",
    ]);
  });

  it("has one empty root element and no inline script or style", () => {
    expect(page.body.children).toHaveLength(1);
    const root = page.body.firstElementChild;
    expect(root?.id).toBe("root");
    expect(root?.childNodes).toHaveLength(0);
    expect(page.querySelectorAll("style, [style]")).toHaveLength(0);
    for (const script of Array.from(page.querySelectorAll("script"))) {
      expect(script.getAttribute("src")).toBeTruthy();
      expect(script.textContent).toBe("");
    }
  });
});

describe("favicon.svg", () => {
  const icon = parse("public/favicon.svg", "image/svg+xml").documentElement;

  it("is an accessible SVG image with a 256 view box", () => {
    expect(icon.namespaceURI).toBe("http://www.w3.org/2000/svg");
    expect(icon.getAttribute("viewBox")).toBe("0 0 256 256");
    expect(icon.getAttribute("role")).toBe("img");
    expect(icon.getAttribute("aria-label")).toBe("Veldcrawl app icon");
  });

  it.each([
    ["bg", "42 28 214 226", "0 #07111f|0.62 #0f172a|1 #12343c"],
    ["paper", "72 50 168 202", "0 #ffffff|1 #d9fbff"],
    ["accent", "90 182 198 78", "0 #2dd4bf|1 #67e8f9"],
  ])("defines the user-space gradient %s", (id, line, stops) => {
    const gradient = icon.querySelector(`linearGradient#${id}`);
    expect(gradient?.getAttribute("gradientUnits")).toBe("userSpaceOnUse");
    expect(["x1", "y1", "x2", "y2"].map((name) => gradient?.getAttribute(name)).join(" ")).toBe(line);
    const found = Array.from(gradient?.querySelectorAll("stop") ?? [], (stop) =>
      `${stop.getAttribute("offset")} ${stop.getAttribute("stop-color")}`,
    );
    expect(found.join("|")).toBe(stops);
  });

  it("draws square, document, fold, text lines, curve and ring in this order", () => {
    const shapes = Array.from(icon.children).filter((element) => element.tagName !== "defs");
    const described = shapes.map((shape) => {
      const pick = (...names: string[]) => names.map((name) => `${name}=${shape.getAttribute(name)}`).join(" ");
      switch (shape.tagName) {
        case "rect":
          return `rect ${pick("width", "height", "rx", "fill")}`;
        case "circle":
          return `circle ${pick("cx", "cy", "r", "fill", "stroke", "stroke-width")}`;
        default:
          return `path ${pick("d", "fill", "stroke", "stroke-linecap", "stroke-width", "opacity")}`;
      }
    });
    expect(described).toEqual([
      "rect width=256 height=256 rx=58 fill=url(#bg)",
      "path d=M70 55h83l43 43v101H70z fill=url(#paper) stroke=null stroke-linecap=null stroke-width=null opacity=null",
      "path d=M153 55v43h43z fill=#91f2ee stroke=null stroke-linecap=null stroke-width=null opacity=null",
      "path d=M93 89h50m-50 32h82m-82 32h58 fill=none stroke=#0f172a stroke-linecap=round stroke-width=12 opacity=.8",
      "path d=M75 190c48-4 91-26 130-71 fill=none stroke=url(#accent) stroke-linecap=round stroke-width=16 opacity=null",
      "circle cx=196 cy=112 r=13 fill=#07111f stroke=#67e8f9 stroke-width=8",
    ]);
  });
});
