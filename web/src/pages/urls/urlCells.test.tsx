import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { lookUp } from "../../i18n/dictionaries";
import { renderCell, type CellLanguage } from "./urlCells";

const row = { id: "u1", url: "https://site.test/", textToCodeRatio: 0.1234, wordCount: 1200 };
const text = (key: string, language: CellLanguage) =>
  render(<>{renderCell(key, row, { language, t: (name) => lookUp(language, name) })}</>).container.textContent;

describe("the URL table's cells", () => {
  it("write a share with the decimal mark of the interface language", () => {
    expect(text("text_to_code_ratio", "en")).toBe("12.3%");
    expect(text("text_to_code_ratio", "ru")).toBe("12,3%");
    expect(text("content", "ru")).toContain("12,3%");
  });
});
