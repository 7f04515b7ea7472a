// The client report as one self-contained HTML page: inline style sheet, the report font and the
// logo as data URLs, a content-security policy that forbids scripts, and A4 print rules so the
// same page prints to PDF. Every text of the document is HTML-escaped; its URLs (the start URL and
// the example URLs) read as people read them (url_text), escaped after. No link leads to them.
#pragma once

#include <string>
#include <string_view>

#include "commands/reports/document.hpp"

namespace veldcrawl::commands::reports {

// The page in the document's language. It cannot fail.
[[nodiscard]] std::string render_client_report_html(const ReportDocument& document);

// "&", "<", ">", '"' and "'" as entities; nothing else changes.
[[nodiscard]] std::string escape_html(std::string_view text);

// Appends the opening of a numbered section: a section of class "report-section" holding the
// heading div (the number unescaped, the heading escaped). The caller closes the section.
void render_section_heading(std::string& out, std::string_view heading, std::string_view number);

// The relative link from the report to a bundle entry: the name percent-encoded as one path
// segment ("." and ".." give the empty text).
[[nodiscard]] std::string appendix_link_href(std::string_view entry_name);

}  // namespace veldcrawl::commands::reports
