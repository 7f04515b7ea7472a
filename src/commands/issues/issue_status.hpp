// The triage state of an issue and the parsing of the status text the interface sends.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace veldcrawl::commands::issues {

inline constexpr std::string_view kIssueStatusMessage =
    "Issue status must be open, ignored, false_positive, or fixed.";

// The stored form ("open", "ignored", "false_positive" or "fixed") of a status text trimmed of
// Unicode white space and compared exactly; "falsePositive" is accepted for "false_positive".
// Anything else is refused with kIssueStatusMessage.
[[nodiscard]] Result<std::string> parse_issue_status(std::string_view text);

}  // namespace veldcrawl::commands::issues
