#include "containers/hash_text.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "agentlibs/text_encoding.h"

namespace velmor::containers {
namespace {

struct Item {
  const char16_t* key;
  const char* defaultText;
};

constexpr char16_t kLocale[] = u"Locale";
constexpr char16_t kContainer[] = u"Container";
constexpr char16_t kCodePageKey[] = u"codepage";
constexpr char kDefaultCodePage[] = "1";
constexpr char16_t kNumberOfJobs[] = u"NumberOfJobs";
constexpr char16_t kNumberOfLibraries[] = u"NumberOfLibraries";

// "[Container]" after the code page, in hash order. The two counts are read
// as numbers just before their own items.
constexpr Item kContainerItems[] = {
    {u"Secure", "0"},        {u"BackgroundProcess", "-1"}, {u"ShowProgress", "1"},
    {u"Password", ""},       {u"Name", ""},                {u"Type", "0"},
    {u"Transaction", "0"},   {u"CreationTime", ""},        {u"ManagerAddress", ""},
    {kNumberOfJobs, "0"},    {kNumberOfLibraries, "0"},    {u"UserName", ""},
    {u"DomainName", ""},     {u"CalendarIsOn", ""},        {u"ServerTime", ""},
    {u"ExcludeConsistencyCheck", ""}, {u"Database", ""},
};

// Each "Library_<n>"; its "Type" is not part of the hash.
constexpr Item kLibraryItems[] = {
    {u"Path", ""}, {u"MapDrive", "0"}, {u"Account", ""}, {u"Password", ""}, {u"Label", ""}, {u"NOSType", "0"},
};

// Each "Job_<n>"; a job's "Type" defaults to empty, unlike the container's.
constexpr Item kJobItems[] = {
    {u"Name", ""},           {u"LibrarySearchOrder", ""}, {u"SoftwareName", ""},    {u"SoftwareVersion", ""},
    {u"ProcedureName", ""},  {u"ExecutionTimeout", "120"}, {u"ExecutionTimeoutAction", "0"},
    {u"UserParameters", ""}, {u"LogonShield", "0"},       {u"BootBefore", "-1"},    {u"BootAfter", "-1"},
    {u"PromptRemovable", "0"}, {u"ItemPath", ""},         {u"ProcID", ""},          {u"SubPath", ""},
    {u"ItemID", ""},         {u"CalendarCtrl", ""},       {u"Type", ""},            {u"Task", ""},
    {u"External", ""},       {u"OpMask", ""},             {u"PackageSize", ""},     {u"PromptTimeOut", ""},
    {u"JobTimeOut", ""},     {u"Cascaded", ""},           {u"RunDisconnected", ""}, {u"ZipFilePath", ""},
};

// Appends one item, cut at its first zero byte and at the per-item limit.
// Returns false, appending nothing, when the text would pass its own limit.
bool AppendItem(std::string& out, std::string_view item) {
  item = item.substr(0, item.find('\0'));
  if (item.size() > kHashItemBytes - 1) item = item.substr(0, kHashItemBytes - 1);
  if (item.size() > kHashTextLimitBytes - out.size()) return false;
  out.append(item);
  return true;
}

class Builder {
public:
  explicit Builder(const SectionedText& text) : text_(text) {}

  bool Add(std::u16string_view section, const Item& item) {
    if (std::optional<std::u16string> value = text_.Get(section, item.key)) {
      return AppendItem(out_, HashItemText(*value));
    }
    return AppendItem(out_, item.defaultText);
  }
  bool AddText(std::string_view text) { return AppendItem(out_, text); }
  int Count(std::u16string_view key) const {
    const std::optional<std::u16string> value = text_.Get(kContainer, key);
    return value ? ParseProfileNumber(*value, 0) : 0;
  }
  // Sections 1 .. count of prefix. Missing ones contribute their defaults,
  // added a run at a time, so that a count far beyond the sections present is
  // refused at once instead of after millions of lookups.
  bool AddNumbered(std::u16string_view prefix, int count, const Item* items, std::size_t itemCount) {
    std::string defaults;
    for (std::size_t i = 0; i < itemCount; ++i) defaults += items[i].defaultText;
    long long next = 1;
    std::u16string section;
    for (int n : NumberedSections(prefix)) {
      if (n > count) break;
      if (!AddRun(defaults, n - next)) return false;
      section.assign(prefix);
      for (char c : std::to_string(n)) section.push_back(static_cast<char16_t>(c));
      for (std::size_t i = 0; i < itemCount; ++i) {
        if (!Add(section, items[i])) return false;
      }
      next = n + 1LL;
    }
    return count < next || AddRun(defaults, count - next + 1);
  }
  std::string Take() { return std::move(out_); }

private:
  bool AddRun(const std::string& text, long long times) {
    if (times <= 0 || text.empty()) return true;
    if (static_cast<unsigned long long>(times) > (kHashTextLimitBytes - out_.size()) / text.size()) return false;
    out_.reserve(out_.size() + static_cast<std::size_t>(times) * text.size());
    for (long long i = 0; i < times; ++i) out_ += text;
    return true;
  }

  // The numbers n >= 1 for which prefix + n (decimal, no leading zero) names a
  // section, in ascending order.
  std::vector<int> NumberedSections(std::u16string_view prefix) const {
    std::vector<int> numbers;
    for (const std::u16string& name : text_.SectionNames()) {
      const std::u16string_view view(name);
      if (view.size() <= prefix.size() || !EqualsIgnoreCase(view.substr(0, prefix.size()), prefix) ||
          view[prefix.size()] == u'0') {
        continue;
      }
      long long n = 0;
      std::size_t i = prefix.size();
      for (; i < view.size() && view[i] >= u'0' && view[i] <= u'9' && n <= INT_MAX; ++i) n = n * 10 + (view[i] - u'0');
      if (i == view.size() && n <= INT_MAX) numbers.push_back(static_cast<int>(n));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }

  const SectionedText& text_;
  std::string out_;
};

}  // namespace

std::string HashItemText(std::u16string_view value) { return Utf16ToUtf8(value); }

std::optional<std::string> ComposeHashText(const SectionedText& container, std::optional<int> codePage) {
  Builder builder(container);
  // The container's own items (at most 18 of 4095 bytes) cannot reach the limit.
  if (codePage) {
    builder.AddText(std::to_string(*codePage));
  } else {
    builder.Add(kLocale, {kCodePageKey, kDefaultCodePage});
  }
  int jobs = 0, libraries = 0;
  for (const Item& item : kContainerItems) {
    const std::u16string_view key = item.key;
    if (key == kNumberOfJobs) jobs = builder.Count(key);
    if (key == kNumberOfLibraries) libraries = builder.Count(key);
    builder.Add(kContainer, item);
  }
  // All libraries come before all jobs; a count of 0 or less means none.
  if (!builder.AddNumbered(u"Library_", libraries, kLibraryItems, std::size(kLibraryItems)) ||
      !builder.AddNumbered(u"Job_", jobs, kJobItems, std::size(kJobItems))) {
    return std::nullopt;
  }
  return builder.Take();
}

std::uint32_t ComputeContainerHash(std::string_view text) {
  constexpr std::uint32_t kHighNibble = 0xF0000000u;
  constexpr unsigned kFoldShift = 24;
  std::uint32_t h = 0;
  for (char c : text) {
    // Each byte as a signed 8-bit value: 0xFF adds -1, not 255.
    h = (h << 4) + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    const std::uint32_t g = h & kHighNibble;
    if (g != 0) h ^= g >> kFoldShift;
    h &= ~g;
  }
  return h;
}

std::uint32_t ComputeContainerHash(const char* text) { return text ? ComputeContainerHash(std::string_view(text)) : 0; }

}  // namespace velmor::containers
