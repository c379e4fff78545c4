/*
 * Defines the merge log patterns, in which LogLine fills %1 with the key and %2 with the table.
 */
#include "database/compound/record_output.h"

#include "common/text/cp1251.h"

using namespace tav::literals;

namespace tav::db::record_output_detail {

const char* const Texts::kMerged = "Запись %1 в таблице %2 успешно соединена"_cp.data();
const char* const Texts::kMergeFailed = "Не удалось соединить запись %1 в таблице %2"_cp.data();

}  // namespace tav::db::record_output_detail
