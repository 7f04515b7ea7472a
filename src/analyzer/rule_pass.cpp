#include "analyzer/rule_pass.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "analyzer/accessibility.hpp"
#include "analyzer/canonicals.hpp"
#include "analyzer/catalogue.hpp"
#include "analyzer/content.hpp"
#include "analyzer/crawl_diagnostics.hpp"
#include "analyzer/finding_store.hpp"
#include "analyzer/hreflang.hpp"
#include "analyzer/images.hpp"
#include "analyzer/indexability.hpp"
#include "analyzer/links.hpp"
#include "analyzer/meta.hpp"
#include "analyzer/mobile.hpp"
#include "analyzer/module_support.hpp"
#include "analyzer/performance.hpp"
#include "analyzer/redirects.hpp"
#include "analyzer/resources.hpp"
#include "analyzer/security.hpp"
#include "analyzer/sitemaps.hpp"
#include "analyzer/social.hpp"
#include "analyzer/status.hpp"
#include "analyzer/structured_data.hpp"
#include "base/unicode.hpp"
#include "codecs/json_writer.hpp"

namespace veldcrawl::analyzer {
namespace {

using Step = Result<void> (*)(storage::Executor&, std::string_view, Findings&);

// The links and status modules give their own lists; the pass appends them whole.
Result<void> append_list(Result<Findings> list, Findings& findings) {
  if (!list.ok()) return list.take_error();
  detail::append_findings(findings, std::move(list).value());
  return base::ok();
}

Result<void> links_step(storage::Executor& db, std::string_view scan_id, Findings& findings) {
  return append_list(run_link_rules(db, scan_id), findings);
}

Result<void> status_step(storage::Executor& db, std::string_view scan_id, Findings& findings) {
  return append_list(run_status_rules(db, scan_id), findings);
}

// The health score is computed by the scan analysis; this step reads and raises nothing.
Result<void> scoring_step(storage::Executor&, std::string_view, Findings&) {
  return base::ok();
}

// A module that can hand its findings on one by one as it raises them.
using RaisingStep = Result<void> (*)(storage::Executor&, std::string_view, FindingSink);

struct NamedStep {
  std::string_view module;
  Step run;
  RaisingStep raise = nullptr;  // for the modules that raise a large scan's findings by the hundred thousand
};

constexpr NamedStep kSteps[] = {
    {"accessibility", run_accessibility_rules},
    {"crawl_diagnostics", run_crawl_diagnostics_rules},
    {"meta", run_meta_rules},
    {"links", links_step, raise_link_findings},
    {"indexability", run_indexability_rules},
    {"canonicals", run_canonical_rules},
    {"content", run_content_rules},
    {"hreflang", run_hreflang_module},
    {"images", run_image_rules},
    {"redirects", run_redirect_rules},
    {"mobile", run_mobile_rules},
    {"performance", run_performance_rules},
    {"scoring", scoring_step},
    {"resources", run_resource_rules, raise_resource_findings},
    {"security", run_security_rules},
    {"sitemaps", run_sitemap_rules},
    {"social", run_social_rules, raise_social_findings},
    {"status", status_step},
    {"structured_data", run_structured_data_rules},
};
static_assert(std::size(kSteps) == 19);

// The ids of the scan's rows whose URL redirected: of their findings only those that speak of the
// redirect stand (the content the row holds is judged on the row of the URL that serves it).
class RedirectedRows {
 public:
  static Result<RedirectedRows> read(storage::Executor& db, std::string_view scan_id) {
    auto ids = detail::read_rows<std::string>(db, "SELECT id FROM urls WHERE scan_id = ? AND " VELDCRAWL_REDIRECTED_URL_ROW,
                                              scan_id, [](detail::RowReader& r) { return r.text("id"); });
    if (!ids.ok()) return ids.take_error();
    RedirectedRows rows;
    rows.ids_.insert(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
    return rows;
  }

  [[nodiscard]] bool stands(const IssueFinding& finding) const {
    return ids_.empty() || !finding.url_id || !ids_.contains(*finding.url_id) ||
           speaks_of_redirect(finding.issue_type);
  }

  void drop_from(Findings& findings, std::size_t from) const {
    if (ids_.empty()) return;
    const auto kept = std::stable_partition(findings.begin() + static_cast<std::ptrdiff_t>(from), findings.end(),
                                            [&](const IssueFinding& f) { return stands(f); });
    findings.erase(kept, findings.end());
  }

 private:
  std::unordered_set<std::string> ids_;
};

void write_members(std::string& out, std::vector<std::pair<std::string_view, std::string_view>>& members) {
  // Byte order of the names; std::string_view compares as unsigned bytes.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  codecs::JsonObject object(out);
  for (const auto& [key, value] : members) codecs::write_json_str_field(object, key, value);
  object.close();
}

// Sets `key` to `value`, replacing an earlier member of the same name.
void set_member(std::vector<std::pair<std::string_view, std::string_view>>& members, std::string_view key,
                std::string_view value) {
  for (auto& member : members) {
    if (member.first == key) {
      member.second = value;
      return;
    }
  }
  members.emplace_back(key, value);
}

}  // namespace

std::string_view severity_text(Severity severity) {
  switch (severity) {
    case Severity::critical:
      return "critical";
    case Severity::warning:
      return "warning";
    case Severity::notice:
      break;
  }
  return "notice";
}

std::string issue_evidence_object(std::span<const EvidenceField> fields,
                                  std::span<const EvidenceField> raw_fields) {
  std::vector<std::pair<std::string_view, std::string_view>> members;
  members.reserve(fields.size() + raw_fields.size());
  for (const EvidenceField& field : fields) {
    const std::string_view value = base::trim_white_space(field.value);
    if (value.empty() || base::trim_white_space(field.key).empty()) continue;
    set_member(members, field.key, value);
  }
  for (const EvidenceField& field : raw_fields) set_member(members, field.key, field.value);
  std::string out;
  out.reserve(32 * members.size() + 2);
  write_members(out, members);
  return out;
}

std::string issue_evidence_object(std::span<const EvidenceField> fields) {
  return issue_evidence_object(fields, {});
}

std::string triage_key(std::string_view issue_type, std::string_view page_part, std::string_view target) {
  std::string key;
  key.reserve(issue_type.size() + 2 + page_part.size() + (target.empty() ? 0 : 1 + target.size()));
  key.append(issue_type).append("::").append(page_part);
  if (!target.empty()) key.append("\n").append(target);
  return key;
}

std::string issue_triage_key(const IssueFinding& finding,
                             const std::unordered_map<std::string, std::string>& urls_by_id) {
  const std::string target = issue_target(finding.issue_type, finding.evidence_json);
  if (finding.url_id) {
    if (const auto it = urls_by_id.find(*finding.url_id); it != urls_by_id.end()) {
      return triage_key(finding.issue_type, it->second, target);
    }
  }
  return triage_key(finding.issue_type, kScanLevelKey, target);
}

Result<Findings> run_issue_rules(storage::Executor& db, std::string_view scan_id) {
  auto redirected = RedirectedRows::read(db, scan_id);
  if (!redirected.ok()) return redirected.take_error();
  Findings findings;
  for (const NamedStep& step : kSteps) {
    const std::size_t before = findings.size();
    if (auto done = step.run(db, scan_id, findings); !done.ok()) return done.take_error();
    redirected->drop_from(findings, before);
    // The texts are built by appending, so their buffers end up to twice their length. Cut each
    // step's texts to size before the next step allocates its own.
    for (std::size_t i = before; i < findings.size(); ++i) {
      IssueFinding& finding = findings[i];
      finding.description.shrink_to_fit();
      finding.evidence_json.shrink_to_fit();
      if (finding.url_id) finding.url_id->shrink_to_fit();
    }
  }
  return findings;
}

Result<FindingStore> run_issue_rules_packed(storage::Executor& db, std::string_view scan_id,
                                           std::stop_token stop) {
  auto redirected = RedirectedRows::read(db, scan_id);
  if (!redirected.ok()) return redirected.take_error();
  FindingStore store;
  Findings found;
  for (const NamedStep& step : kSteps) {
    if (stop.stop_requested()) return fail(std::string(kRulePassStopped));
    // The links', resources' and social tags' findings are packed as they are raised: held as a
    // list first, each was the pass's peak in turn at 100,000 pages (a million link findings, some
    // 370 MB on top of the store; 800,000 resource findings with their rows, some 900 MB; 500,000
    // social-tag findings, 300 MB).
    if (step.raise != nullptr) {
      auto raised = step.raise(db, scan_id, [&](IssueFinding&& finding) {
        if (redirected->stands(finding)) store.push_back(finding);
      });
      if (!raised.ok()) return raised.take_error();
      continue;
    }
    if (auto done = step.run(db, scan_id, found); !done.ok()) return done.take_error();
    redirected->drop_from(found, 0);
    store.append(std::move(found));
  }
  return store;
}

}  // namespace veldcrawl::analyzer
