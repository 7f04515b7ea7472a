#include "analyzer/finding_store.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace veldcrawl::analyzer {
namespace {

// The texts go into blocks of this size; a longer pair of texts takes a block of its own size.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;

}  // namespace

void FindingStore::append(Findings&& findings) {
  for (const IssueFinding& finding : findings) push_back(finding);
  Findings().swap(findings);
}

void FindingStore::push_back(const IssueFinding& finding) {
  Entry entry;
  entry.kind = kind_of(finding);
  entry.page = page_number(finding.url_id);
  entry.description_size = static_cast<std::uint32_t>(finding.description.size());
  entry.evidence_size = static_cast<std::uint32_t>(finding.evidence_json.size());
  const auto [block, offset] = reserve_text(finding.description.size() + finding.evidence_json.size());
  entry.block = block;
  entry.offset = offset;
  char* out = blocks_[block].get() + offset;
  std::memcpy(out, finding.description.data(), finding.description.size());
  std::memcpy(out + finding.description.size(), finding.evidence_json.data(), finding.evidence_json.size());
  entries_.push_back(entry);
}

FindingView FindingStore::operator[](std::size_t i) const {
  const Entry& entry = entries_[i];
  const Kind& kind = kinds_[entry.kind];
  const char* text = blocks_[entry.block].get() + entry.offset;
  FindingView view;
  view.issue_type = types_[kind.type];
  view.severity = kind.severity;
  view.title = kind.title;
  view.recommendation = kind.recommendation;
  view.description = std::string_view(text, entry.description_size);
  view.evidence_json = std::string_view(text + entry.description_size, entry.evidence_size);
  if (entry.page != kNoPage) view.url_id = pages_[entry.page];
  return view;
}

std::optional<std::uint32_t> FindingStore::find_type(std::string_view issue_type) const {
  const auto it = type_numbers_.find(issue_type);
  if (it == type_numbers_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint32_t> FindingStore::find_page(std::string_view url_id) const {
  const auto it = page_numbers_.find(url_id);
  if (it == page_numbers_.end()) return std::nullopt;
  return it->second;
}

std::uint32_t FindingStore::kind_of(const IssueFinding& finding) {
  const auto same = [&](const Kind& kind) {
    return kind.severity == finding.severity && types_[kind.type] == finding.issue_type &&
           kind.title == finding.title && kind.recommendation == finding.recommendation;
  };
  if (last_kind_ < kinds_.size() && same(kinds_[last_kind_])) return last_kind_;
  // A scan raises a few dozen issue types: a look through them all costs less than a map.
  for (std::uint32_t k = 0; k < kinds_.size(); ++k) {
    if (same(kinds_[k])) return last_kind_ = k;
  }
  Kind kind;
  if (const auto type = find_type(finding.issue_type)) {
    kind.type = *type;
  } else {
    kind.type = static_cast<std::uint32_t>(types_.size());
    const std::string_view kept = keep(finding.issue_type);
    types_.push_back(kept);
    type_numbers_.emplace(kept, kind.type);
  }
  kind.severity = finding.severity;
  kind.title = keep(finding.title);
  kind.recommendation = keep(finding.recommendation);
  kinds_.push_back(kind);
  return last_kind_ = static_cast<std::uint32_t>(kinds_.size() - 1);
}

std::uint32_t FindingStore::page_number(const std::optional<std::string>& url_id) {
  if (!url_id) return kNoPage;
  if (last_page_ != kNoPage && pages_[last_page_] == *url_id) return last_page_;
  if (const auto found = find_page(*url_id)) return last_page_ = *found;
  const auto page = static_cast<std::uint32_t>(pages_.size());
  const std::string_view kept = keep(*url_id);
  pages_.push_back(kept);
  page_numbers_.emplace(kept, page);
  return last_page_ = page;
}

std::pair<std::uint32_t, std::uint32_t> FindingStore::reserve_text(std::size_t size) {
  if (blocks_.empty() || block_size_ - block_used_ < size) {
    block_size_ = std::max(kBlockSize, size);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size_));
    block_used_ = 0;
  }
  const auto at = std::pair{static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(block_used_)};
  block_used_ += size;
  return at;
}

std::string_view FindingStore::keep(std::string_view text) {
  return kept_.emplace_back(text);
}

}  // namespace veldcrawl::analyzer
