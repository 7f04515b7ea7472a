import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { FileInput } from "./FileInput";
import { filterOptions, uniqueOptions } from "./SelectField";

const options = [
  { value: "a", label: "Alpha shop", description: "alpha.example" },
  { value: "b", label: "Beta blog" },
  { value: "a", label: "Alpha again" },
  { value: "c", label: "Гамма", description: "Интернет-магазин" },
];

describe("select field options", () => {
  it("lists a repeated value once, the first one", () => {
    expect(uniqueOptions(options).map((option) => option.label)).toEqual(["Alpha shop", "Beta blog", "Гамма"]);
  });

  it.each<[string, string[]]>([
    ["", ["a", "b", "c"]],
    ["   ", ["a", "b", "c"]],
    ["  BLOG ", ["b"]],
    ["example", ["a"]],
    ["shop alpha", ["a"]], // label and description joined by a space
    ["alpha blog", []],
    ["магазин", ["c"]],
    ["ГАММА", ["c"]],
    ["zzz", []],
  ])("query %j lists %j", (query, values) => {
    expect(filterOptions(options, query).map((option) => option.value)).toEqual(values);
  });
});

describe("FileInput", () => {
  it("reports the same file chosen twice", () => {
    const onChange = vi.fn();
    render(<FileInput label="Logo" chooseLabel="Choose file" emptyLabel="No file" onChange={onChange} />);
    const input = screen.getByLabelText("Logo") as HTMLInputElement;
    const file = new File(["x"], "logo.png", { type: "image/png" });
    for (let i = 0; i < 2; i += 1) {
      Object.defineProperty(input, "files", { value: [file], configurable: true });
      fireEvent.change(input);
      expect(input.value).toBe("");
    }
    expect(onChange).toHaveBeenCalledTimes(2);
    expect(screen.getByText("No file")).toBeTruthy();
  });
});
