/*
 * Gives payloads without their own JSON defaults: nothing read, an empty value, nothing appended
 * or spilled.
 */
#include "common/payload/data.h"

void IData::FromJson(const Poco::Dynamic::Var&) {}

Poco::Dynamic::Var IData::ToJson() const { return {}; }

bool IData::AppendJsonText(std::string&) const { return false; }

bool IData::WriteJsonText(std::string& out, size_t, const JsonSpill&) const { return AppendJsonText(out); }
