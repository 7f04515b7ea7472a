import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ReadableUrl } from "./ReadableUrl";

/** The drawing's children: [tag, text] for each, "#text" for a delimiter drawn as it is. */
const children = (drawing: Element) => Array.from(drawing.childNodes, (node) => [node.nodeName.toLowerCase(), node.textContent]);

describe("ReadableUrl", () => {
  it("draws a URL left to right with each segment isolated in a <bdi>, the delimiters between them", () => {
    const { container } = render(<ReadableUrl url="https://site.test/%D7%90%D7%91/123/%D7%92?%D7%A9=1#x" />);
    const drawing = container.querySelector("[data-readable-url]")!;
    expect(drawing.getAttribute("dir")).toBe("ltr");
    expect(children(drawing)).toEqual([
      ["#text", "https://"], ["bdi", "site"], ["#text", "."], ["bdi", "test"], ["#text", "/"], ["bdi", "אב"], ["#text", "/"], ["bdi", "123"],
      ["#text", "/"], ["bdi", "ג"], ["#text", "?"], ["bdi", "ש"], ["#text", "="], ["bdi", "1"], ["#text", "#"], ["bdi", "x"],
    ]);
    // The text a reader copies is the readable URL, without a bidirectional control character.
    expect(drawing.textContent).toBe("https://site.test/אב/123/ג?ש=1#x");
    expect(drawing.textContent).not.toMatch(/[\u200e\u200f\u202a-\u202e\u2066-\u2069]/);
  });

  it("draws the one-dot leaders of a path escaped, in their own segment", () => {
    const { container } = render(<ReadableUrl url="https://site.test/a/%E2%80%A4%E2%80%A4/admin" />);
    const segments = Array.from(container.querySelectorAll("bdi"), (bdi) => bdi.textContent);
    expect(segments).toEqual(["site", "test", "a", "%E2%80%A4%E2%80%A4", "admin"]);
  });

  it("draws nothing for an empty address", () => {
    const { container } = render(<ReadableUrl url="" />);
    expect(container.querySelector("[data-readable-url]")?.childNodes.length).toBe(0);
  });
});
