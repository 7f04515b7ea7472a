// The findings of a whole scan packed for the scan analysis: a few numbers per finding, the texts
// compressed in large blocks, each page id and catalogue text once.
//
// A large scan raises millions of findings (1.6 million at 100,000 pages). As IssueFinding structs
// in a deque they took about 850 MB: the struct itself (160 bytes), two strings and the page id
// with a heap block each, and the descriptions and evidence cut to size one by one. Here a finding
// is 32 bytes; the issue type, severity, title and recommendation (one set per issue type) and the
// page id (one per page) and the target (one per distinct target) are kept once and named by number; and its
// description and evidence are deflated together (zlib, raw) against the first finding of its issue type as
// the preset dictionary, into blocks of 1 MiB. The findings of one type repeat their sentences, field names
// and much of their URLs, and the evidence repeats what the description says: at 100,000 pages
// their 500 MB of text took about a ninth of that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {

// One packed finding read back: the description and evidence are views into the buffer the read
// was given, the other texts views into the store.
struct FindingView {
  std::string_view issue_type;
  Severity severity = Severity::notice;
  std::string_view title;
  std::string_view description;
  std::string_view recommendation;
  std::string_view evidence_json;
  std::optional<std::string_view> url_id;
  // What the finding names beyond its page (issue_target); "" for a type that names nothing.
  std::string_view target;
};

class FindingStore {
 public:
  // The page number of a finding without a page.
  static constexpr std::uint32_t kNoPage = UINT32_MAX;

  FindingStore();
  ~FindingStore();
  FindingStore(FindingStore&&) noexcept;
  FindingStore& operator=(FindingStore&&) noexcept;
  FindingStore(const FindingStore&) = delete;
  FindingStore& operator=(const FindingStore&) = delete;

  // Packs `findings` after those held, in their order, and empties the list.
  void append(Findings&& findings);
  // Packs one finding after those held.
  void push_back(const IssueFinding& finding);

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  // Finding `i`, its description and evidence inflated into `texts` (which the next read into it
  // replaces). Reads share one inflater: one thread at a time.
  [[nodiscard]] FindingView read(std::size_t i, std::string& texts) const;
  [[nodiscard]] Severity severity(std::size_t i) const { return kinds_[entries_[i].kind].severity; }
  // The bytes the findings' descriptions and evidence take packed.
  [[nodiscard]] std::size_t text_bytes() const { return text_bytes_; }

  // The number of the finding's issue type (0 .. type_count() - 1) and of its page (0 ..
  // page_count() - 1, or kNoPage).
  [[nodiscard]] std::uint32_t type_of(std::size_t i) const { return kinds_[entries_[i].kind].type; }
  [[nodiscard]] std::uint32_t page_of(std::size_t i) const { return entries_[i].page; }
  // The number of the finding's target (issue_target), kept once each: 0 is "", the target of
  // every type that names none.
  [[nodiscard]] std::uint32_t target_of(std::size_t i) const { return entries_[i].target; }
  [[nodiscard]] std::string_view target(std::uint32_t number) const { return targets_[number]; }
  // The number of a target some finding has, or none.
  [[nodiscard]] std::optional<std::uint32_t> find_target(std::string_view target) const;
  [[nodiscard]] std::size_t type_count() const { return types_.size(); }
  [[nodiscard]] std::size_t page_count() const { return pages_.size(); }
  [[nodiscard]] std::string_view page_id(std::uint32_t page) const { return pages_[page]; }
  // The number of an issue type or a page id some finding has, or none.
  [[nodiscard]] std::optional<std::uint32_t> find_type(std::string_view issue_type) const;
  [[nodiscard]] std::optional<std::uint32_t> find_page(std::string_view url_id) const;

 private:
  // The fixed texts of a finding: one set for each issue type (a type whose title or severity
  // varied would take more than one).
  struct Kind {
    std::uint32_t type = 0;
    Severity severity = Severity::notice;
    std::string_view title;
    std::string_view recommendation;
    std::string_view dictionary;  // the description and evidence of the kind's first finding
    bool names_target = false;    // the type's findings name a target (target_evidence_members)
  };
  struct Entry {
    std::uint32_t block = 0;
    std::uint32_t offset = 0;
    std::uint32_t packed_size = 0;       // in the block: deflated, or as they are (see kStored)
    std::uint32_t description_size = 0;  // the description, then the evidence
    std::uint32_t evidence_size = 0;
    std::uint32_t page = kNoPage;
    std::uint32_t kind = 0;
    std::uint32_t target = 0;
  };
  static_assert(sizeof(Entry) == 32);
  class Codec;

  std::uint32_t kind_of(const IssueFinding& finding);
  std::uint32_t page_number(const std::optional<std::string>& url_id);
  std::uint32_t target_number(std::string_view target);
  // Where `size` bytes of text go: the block and the offset in it.
  std::pair<std::uint32_t, std::uint32_t> reserve_text(std::size_t size);
  std::string_view keep(std::string_view text);  // a catalogue text or page id, kept once

  std::unique_ptr<Codec> codec_;  // the deflater and inflater, reused from finding to finding
  std::string deflated_;          // a finding's texts as they go into a block
  std::deque<Entry> entries_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t text_bytes_ = 0;
  std::size_t block_used_ = 0;  // of the last block
  std::size_t block_size_ = 0;  // of the last block
  std::deque<std::string> kept_;  // the texts the views below point into
  std::vector<std::string_view> types_;
  std::unordered_map<std::string_view, std::uint32_t> type_numbers_;
  std::vector<Kind> kinds_;
  std::vector<std::string_view> pages_;
  std::unordered_map<std::string_view, std::uint32_t> page_numbers_;
  std::vector<std::string_view> targets_{""};
  std::unordered_map<std::string_view, std::uint32_t> target_numbers_{{"", 0}};
  std::uint32_t last_kind_ = UINT32_MAX;  // the runs of one type come one after the other
  std::uint32_t last_page_ = kNoPage;
};

// Runs the nineteen rule modules as run_issue_rules does and packs each module's findings as soon
// as it has run, so that only one module's findings are ever held as IssueFinding structs. A stop
// requested through `stop` ends the pass before its next module, with kRulePassStopped.
inline constexpr std::string_view kRulePassStopped = "analysis stopped";
[[nodiscard]] Result<FindingStore> run_issue_rules_packed(storage::Executor& db, std::string_view scan_id,
                                                          std::stop_token stop = {});

}  // namespace veldcrawl::analyzer
