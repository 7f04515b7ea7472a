import { describe, expect, it } from "vitest";
import { lookUp } from "../i18n/dictionaries";
import { crawlPhaseLabel, humanizeKey, issueTypeDescription, issueTypeLabel, scanStatusLabel, severityLabel, severityTone } from "./auditFormat";

const en = (key: string) => lookUp("en", key);
const ru = (key: string) => lookUp("ru", key);

describe("auditFormat", () => {
  it.each([
    ["missing_title", "Missing Title"],
    ["__x", "X"],
    ["a__b_", "A B"],
    ["", ""],
  ])("humanizeKey(%j) is %j", (input, expected) => expect(humanizeKey(input)).toBe(expected));

  it("issueTypeLabel prefers the dictionary, then the record's title, then the humanised type", () => {
    expect(issueTypeLabel("missing_title", "Title missing!", en)).toBe("Missing title");
    expect(issueTypeLabel("missing_title", "Title missing!", ru)).toBe("Отсутствует Title");
    expect(issueTypeLabel("brand_new_check", "From the core", en)).toBe("From the core");
    expect(issueTypeLabel("brand_new_check", "", en)).toBe("Brand New Check");
    expect(issueTypeDescription("brand_new_check", en)).toBe("Brand New Check");
    expect(issueTypeDescription("missing_h1", en)).toBe(en("issueTypeDescriptions.missing_h1"));
  });

  it("labels severities, keeping unknown ones as they stand in the muted tone", () => {
    expect(severityLabel("critical", en)).toBe("Critical");
    expect(severityLabel("notice", ru)).toBe("Замечания");
    expect(severityLabel("blocker", en)).toBe("blocker");
    expect(severityTone("warning")).toBe("warning");
    expect(severityTone("blocker")).toBe("muted");
  });

  it("labels scan statuses and phases, with a fallback for none and unknown values", () => {
    expect(scanStatusLabel("pending", en)).toBe("Pending");
    expect(scanStatusLabel(null, en)).toBe("Not scanned");
    expect(scanStatusLabel("exploded", ru)).toBe("Не сканировали");
    expect(crawlPhaseLabel("resource_audit", en)).toBe("Checking resources");
    expect(crawlPhaseLabel(undefined, en)).toBe("Idle");
    expect(crawlPhaseLabel("warp", en)).toBe("Idle");
  });
});
