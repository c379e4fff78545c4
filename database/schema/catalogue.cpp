/*
 * Turns the TAV_ALL_DESCRIPTORS list into a constant array at compile time, after asserting that
 * each listed descriptor matches its record. Describe gathers the names, columns and row figures
 * of one descriptor into a DescriptorInfo, and the list's order becomes the catalogue's. Both
 * lookups hand out views into that static array, so their results stay valid for the whole program
 * and need no locking.
 */
#include "database/schema/catalogue.h"

#include <algorithm>
#include <iterator>

#include "database/schema/descriptors.h"

namespace tav::db {
namespace {

template <class D>
constexpr DescriptorInfo Describe(std::string_view name, bool has_table) {
  using L = RowLayout<D>;
  return DescriptorInfo{name,
                        D::kTableName,
                        D::kKeyName,
                        D::kAltKeyName,
                        std::span<const SColumn>(D::kColumns, std::size(D::kColumns)),
                        D::kRecordSize,
                        L::kRowColumns,
                        L::kRowTimestamps,
                        L::kRowStride,
                        has_table};
}

#define TAV_CHECK_RECORD(D) static_assert(FirstRecordMismatch<D>() == -1, #D " differs from its record");
TAV_ALL_DESCRIPTORS(TAV_CHECK_RECORD)
#undef TAV_CHECK_RECORD

#define TAV_DESCRIBE(D) Describe<D>(#D, TableDescriptors::Contains<D>()),
constexpr DescriptorInfo kCatalogue[] = {TAV_ALL_DESCRIPTORS(TAV_DESCRIBE)};
#undef TAV_DESCRIBE
// Fails the build when the macro list and AllDescriptors differ in length.
static_assert(std::size(kCatalogue) == AllDescriptors::kSize);

}  // namespace

std::span<const DescriptorInfo> DescriptorCatalogue() { return kCatalogue; }

const DescriptorInfo* FindDescriptor(std::string_view descriptor) {
  auto it = std::find_if(std::begin(kCatalogue), std::end(kCatalogue),
                         [&](const DescriptorInfo& d) { return d.descriptor == descriptor; });
  return it == std::end(kCatalogue) ? nullptr : &*it;
}

}  // namespace tav::db
