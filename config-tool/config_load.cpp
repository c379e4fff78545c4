#include "config-tool/config_load.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/Util/MapConfiguration.h>

#include <fstream>
#include <typeinfo>

#include "common/text/cp1251.h"

using namespace tav::literals;

namespace tav::config {
namespace {

std::string Trim(const std::string& s, const char* blanks = " \t") {
  const size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// A boolean as the configuration library converts a value of the file
// (getBool); false when it is none.
bool ReadBool(const std::string& text, bool& out) {
  Poco::AutoPtr<Poco::Util::MapConfiguration> one(new Poco::Util::MapConfiguration);
  one->setString("value", text);
  try {
    out = one->getBool("value");
    return true;
  } catch (const Poco::Exception&) {
    return false;
  }
}

std::string ErrorText(const std::exception& e) {
  if (auto* p = dynamic_cast<const Poco::Exception*>(&e)) return p->displayText();
  return e.what();
}

}  // namespace

bool IsTrueText(const std::string& value) { return !(value == "0" || value == "false"); }

bool ReadParamText(const CConfigParam& r, const std::string& key, const std::string& text, std::string* value,
                   std::string* message) {
  if (r.editor == 0 || (r.type != kParamBoolean && r.type != kParamInteger)) {
    *value = text;
    return true;
  }
  if (r.type == kParamInteger) {
    uint32_t n = 0;
    const bool bounded = r.editor == kEditSpin || r.editor == kEditSlider;
    if (!ReadNumberText(key, text, bounded, r.minValue, r.maxValue, &n, message)) return false;
    *value = std::to_string(n);
    return true;
  }
  const std::string trimmed = Trim(text);
  // An empty value is true, as every value but "0" and "false" is; a
  // number in the numbers' forms (decimal or 0x) is true unless it is 0.
  bool flag = true;
  uint32_t number = 0;
  if (trimmed.empty()) {
    flag = true;
  } else if (!ReadBool(trimmed, flag)) {
    if (!ReadNumberText(key, trimmed, false, 0, 0, &number, nullptr)) {
      if (message) *message = RefusedValueText() + key + ": " + text;
      return false;
    }
    flag = number != 0;
  }
  *value = flag ? "1" : "0";
  return true;
}

std::string ParamValue(const ConfigSchema& records, const std::string& section, const std::string& name) {
  auto it = FindConfigParam(records, section, name);
  return it == records.end() ? std::string() : it->value;
}

void SetParamValue(ConfigSchema& records, const std::string& section, const std::string& name,
                   const std::string& value) {
  auto it = FindConfigParam(records, section, name);
  if (it != records.end()) it->value = value;
}

IniConfig LoadIni(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Poco::OpenFileException(path);
  IniConfig config(new Poco::Util::IniFileConfiguration);
  config->load(in);
  return config;
}

void enumerateConfig(Poco::Util::AbstractConfiguration& config,
                     const std::function<void(Poco::Util::AbstractConfiguration&, const std::string&)>& fn) {
  std::function<void(const std::string&)> walk = [&](const std::string& prefix) {
    Poco::Util::AbstractConfiguration::Keys keys;
    config.keys(prefix, keys);
    if (keys.empty() && !prefix.empty()) {
      fn(config, prefix);
      return;
    }
    for (const auto& k : keys) walk(prefix.empty() ? k : prefix + "." + k);
  };
  try {
    walk("");
  } catch (const std::exception&) {
    // The walk ends; the keys not reached keep their values.
  }
}

std::string StripComment(const std::string& value) {
  const size_t p = value.find_first_of(";#");
  if (p == std::string::npos) return value;
  return Trim(value.substr(0, p));
}

namespace {

// The sections the mail and crypto service reads: it takes their values
// whole.
bool IsMailSection(const std::string& section) {
  for (const char* mail : {"crypto", "self", "sendParam", "recvParam"})
    if (Poco::icompare(section, mail) == 0) return true;
  return false;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool KeepsWholeValue(const ConfigSchema& records, const std::string& key, const std::string& value) {
  // A URL: ";" and "#" belong to it (login options, query, fragment).
  if (value.find("://") != std::string::npos) return true;
  for (const auto& r : records) {
    if (Poco::icompare(key, r.section + "." + r.name) != 0 && Poco::icompare(key, r.section + "." + r.iniKey) != 0)
      continue;
    // Numbers and yes/no values are cut, in every section.
    if (r.type == kParamBoolean || r.type == kParamInteger) return false;
    if (r.editor == kEditPassword || r.editor == kEditConnection) return true;
    // A data source may be given as a whole connection string (DSN=...;...);
    // a data source name is cut.
    if (r.editor == kEditDataSource) return value.find('=') != std::string::npos;
    if (IsMailSection(r.section)) return true;
    // A preamble is a text unless what stays of it names a ".txt" file.
    if (r.section == "Preambles") return !EndsWith(StripComment(value), ".txt");
    // File and folder names, codes, the centre's address, the mail and
    // database user names and times are cut.
    return false;
  }
  // A key of no parameter (dropped when the file is written) is cut.
  return false;
}

void StripValueComments(Poco::Util::AbstractConfiguration& config, const ConfigSchema& records) {
  enumerateConfig(config, [&records](Poco::Util::AbstractConfiguration& c, const std::string& key) {
    const std::string raw = c.getRawString(key);
    if (KeepsWholeValue(records, key, raw)) return;
    const std::string stripped = StripComment(raw);
    if (stripped != raw) c.setString(key, stripped);
  });
}

void unionConfigs(const ConfigSchema& records, Poco::Util::AbstractConfiguration& target,
                  Poco::Util::AbstractConfiguration& source, const Reporter& report) {
  for (const auto& r : records) {
    const std::string k = r.section + "." + r.iniKey;
    try {
      if (!source.hasProperty(k)) continue;
      if (r.editor == 0) {
        target.setString(k, source.getRawString(k));
      } else if (r.type == kParamBoolean) {
        target.setBool(k, source.getBool(k));
      } else if (r.type == kParamInteger) {
        target.setUInt(k, source.getUInt(k));
      } else {
        target.setString(k, source.getString(k));
      }
    } catch (const std::exception& e) {
      if (report) report(RefusedValueText() + k + ": " + ErrorText(e));
    }
  }
}

bool MergeMailIni(const ConfigSchema& records, Poco::Util::AbstractConfiguration& config, const Reporter& report) {
  auto m = FindConfigParam(records, "Common", "mail_ini");
  if (m == records.end() || !config.hasProperty("Common.Mail INI")) return false;
  std::string name;
  try {
    name = config.getString("Common.Mail INI");
  } catch (const std::exception& e) {
    if (report) report(RefusedValueText() + "Common.Mail INI: " + ErrorText(e));
    return false;
  }
  if (name == m->value) return false;
  try {
    IniConfig mail = LoadIni(name);
    unionConfigs(records, config, *mail, report);
  } catch (const std::exception& e) {
    if (report) report("Не прочитан файл почтовых настроек "_cp.data() + name + ": " + ErrorText(e));
    return false;
  }
  config.setString("Common.Mail INI", m->value);
  return true;
}

void GuessOneDb(Poco::Util::AbstractConfiguration& config) {
  const std::string dsn = config.getRawString("Common.DSN", "");
  const std::string arch = config.getRawString("Common.Archive DSN", "");
  const bool united = arch.empty() || dsn == arch;
  if (!config.hasProperty("Config.oneDB")) config.setString("Config.oneDB", united ? "1" : "0");
}

void ApplyOverrides(const ConfigSchema& records, Poco::Util::AbstractConfiguration& config,
                    const OverrideMap& overrides, const Reporter& report) {
  for (const auto& [key, value] : overrides) {
    const CConfigParam* r = nullptr;
    for (const auto& p : records) {
      const size_t n = p.section.size();
      if (key.size() > n && key.compare(0, n, p.section) == 0 && key[n] == '.') {
        const std::string name = key.substr(n + 1);
        if (name == p.name || name == p.iniKey) {
          r = &p;
          break;
        }
      }
    }
    if (!r) continue;
    // Stored under the INI key, which the values are read from first, also
    // when the override names the parameter by its internal name. A value
    // that is refused is not taken, and with it the configuration.
    const std::string k = r->section + "." + r->iniKey;
    std::string text, message;
    if (ReadParamText(*r, key, value, &text, &message))
      config.setString(k, text);
    else if (report)
      report(message);
  }
}

void LoadParamValues(ConfigSchema& records, Poco::Util::AbstractConfiguration& config, const Reporter& report) {
  for (auto& r : records) {
    if (r.editor == 0) continue;
    std::string k = r.section + "." + r.iniKey;
    if (!config.hasProperty(k)) {
      k = r.section + "." + r.name;
      if (!config.hasProperty(k)) continue;
    }
    try {
      if (r.type == kParamBoolean) {
        // Read as -P and the edits read it: an empty value is true.
        std::string message;
        if (!ReadParamText(r, k, config.getString(k), &r.value, &message) && report) report(message);
      } else if (r.type == kParamInteger) {
        r.value = Trim(config.getRawString(k)).empty() ? std::string() : std::to_string(config.getUInt(k));
      } else {
        r.value = config.getString(k);
      }
    } catch (const std::exception& e) {
      if (report) report(RefusedValueText() + k + ": " + ErrorText(e));
    }
  }
}

void MigrateParams(ConfigSchema& records) {
  const std::string main_dsn = ParamValue(records, "Common", "main_dsn");
  const std::string arch_dsn = ParamValue(records, "Common", "arch_dsn");
  const bool united = arch_dsn.empty() || main_dsn == arch_dsn;
  if (ParamValue(records, "Config", "oneDB").empty()) SetParamValue(records, "Config", "oneDB", united ? "1" : "0");
  for (const char* field : {"login", "password"}) {
    const char* name = std::string(field) == "login" ? "mail_user" : "mail_pwd";
    if (!ParamValue(records, "Common", name).empty()) continue;
    std::string v = ParamValue(records, "sendParam", field);
    if (v.empty()) v = ParamValue(records, "recvParam", field);
    if (!v.empty()) SetParamValue(records, "Common", name, v);
  }
  for (const char* name : {"createDB", "eraseDB", "initNonEmptyDB"}) SetParamValue(records, "Config", name, "0");
}

void CollectParams(ConfigSchema& records) {
  auto fill = [&](const char* section, const char* name, const char* from_section, const char* from) {
    if (ParamValue(records, section, name).empty())
      SetParamValue(records, section, name, ParamValue(records, from_section, from));
  };
  if (IsTrueText(ParamValue(records, "Config", "oneDB"))) {
    fill("Common", "arch_dsn", "Common", "main_dsn");
    fill("Common", "arch_user", "Common", "main_user");
    fill("Common", "arch_pwd", "Common", "main_pwd");
  }
  fill("self", "ticker", "Common", "zul_code");
  fill("sendParam", "login", "Common", "mail_user");
  fill("sendParam", "password", "Common", "mail_pwd");
  fill("recvParam", "login", "Common", "mail_user");
  fill("recvParam", "password", "Common", "mail_pwd");
}

}  // namespace tav::config
