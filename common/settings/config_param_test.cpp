/*
 * Pins the configuration schema as data: the order of its records, their keys, bounds, defaults
 * and flags, with some texts compared byte for byte. Most tests build a fresh schema, look a
 * record up by section and schema name, and compare its fields, so no state passes from one test
 * to another. Where a test needs the INI key instead, it walks the records itself. The last two
 * tests leave the schema aside and check the boolean reading of a value and the "?" configuration.
 * An edit to the schema's records usually needs the matching literal here changed too.
 */
#include "common/settings/config_param.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text/cp1251.h"

using namespace tav::literals;

namespace {

TEST(ConfigSchema, SectionsInOrder) {
  const ConfigSchema schema = BuildConfigSchema();
  ASSERT_EQ(schema.size(), 132u);
  std::vector<std::pair<std::string, int>> runs;
  for (const auto& p : schema) {
    // A new run starts whenever the section changes, so a section that returns later gets a second
    // entry. "Common" is therefore listed twice, with 21 and 10 records; totals per name would
    // hide a record that moved between the two blocks.
    if (runs.empty() || runs.back().first != p.section) runs.emplace_back(p.section, 0);
    ++runs.back().second;
  }
  const std::vector<std::pair<std::string, int>> expected = {
      {"Config", 5},          {"Common", 21},    {"crypto", 5},     {"self", 3},
      {"sendParam", 9},       {"recvParam", 10}, {"Preambles", 37}, {"Common", 10},
      {"Password Policy", 8}, {"REST API", 3},   {"httpserver", 3}, {"openSSL.server", 18}};
  EXPECT_EQ(runs, expected);
  for (size_t i = 0; i < schema.size(); ++i) {
    // The order field equals the record's index, so a record inserted in the middle shifts the
    // number of each one after it.
    EXPECT_EQ(schema[i].order, static_cast<int>(i));
    EXPECT_FALSE(schema[i].iniKey.empty()) << schema[i].name;
  }
}

TEST(ConfigSchema, FindBySchemaKeyNotIniKey) {
  ConfigSchema schema = BuildConfigSchema();
  // The lookup compares schema names, and "Port" is the INI key of the record named "port"; the
  // difference in case alone makes it miss.
  EXPECT_EQ(FindConfigParam(schema, "Common", "Port"), schema.end());
  auto port = FindConfigParam(schema, "Common", "port");
  ASSERT_NE(port, schema.end());
  // The seven runs before the second "Common" block hold 5 + 21 + 5 + 3 + 9 + 10 + 37 = 90
  // records, so this is that block's first record.
  EXPECT_EQ(port->order, 90);
  EXPECT_EQ(port->iniKey, "Port");
  EXPECT_EQ(port->value, "702");
  EXPECT_EQ(port->minValue, 1);
  // The bounds of the ports the server takes (1 to 65535, the REST port 1
  // to 49151).
  EXPECT_EQ(port->maxValue, 65535);
  auto http_port = FindConfigParam(schema, "REST API", "http_port");
  ASSERT_NE(http_port, schema.end());
  EXPECT_EQ(http_port->minValue, 1);
  EXPECT_EQ(http_port->maxValue, 49151);
  // Shared keys are told apart by their section.
  auto send = FindConfigParam(schema, "sendParam", "url");
  auto recv = FindConfigParam(schema, "recvParam", "url");
  EXPECT_EQ(send->defaultText, "smtp://localhost:25");
  EXPECT_EQ(recv->defaultText, "imaps://localhost:993");
  EXPECT_EQ(FindConfigParam(schema, "sendParam", "service"), schema.end());
  auto service = FindConfigParam(schema, "recvParam", "service");
  EXPECT_EQ(service->value, "TAV");
  EXPECT_EQ(service->defaultText, "TAV");
}

TEST(ConfigSchema, BuilderFlagsAndDefaults) {
  ConfigSchema schema = BuildConfigSchema();
  auto create = FindConfigParam(schema, "Config", "createDB");
  EXPECT_EQ(create->value, "false");
  EXPECT_EQ(create->defaultText, "false");
  EXPECT_EQ(create->connectionString, "false");
  EXPECT_TRUE(create->hidden);
  EXPECT_TRUE(create->noWrite);
  EXPECT_TRUE(create->isMain);
  // Joined in schema order, the names pin both which records are kept out of the file and their
  // sequence.
  std::string not_written;
  for (const auto& p : schema)
    if (p.noWrite) not_written += p.section + "." + p.name + " ";
  EXPECT_EQ(not_written,
            "Config.installerTask Config.oneDB Config.createDB Config.eraseDB Config.initNonEmptyDB Common.mail_user "
            "Common.mail_pwd ");
  for (const char* key : {"zul_code", "skip", "exit_event_name"})
    EXPECT_EQ(FindConfigParam(schema, "Common", key)->iniKey, key);
  auto refresh = FindConfigParam(schema, "Common", "dicts_refresh_time");
  EXPECT_EQ(refresh->iniKey, "Dictionary Refresh Time");
  // CSettings::CheckRefreshTime accepts this five-character form and stores it as "07:00:00", the
  // value CSettings starts with.
  EXPECT_EQ(refresh->defaultText, "07:00");
  EXPECT_EQ(refresh->title, std::string("Обновлять справочники раз в сутки"_cp));
  auto net_off = FindConfigParam(schema, "Common", "turn_net_off");
  EXPECT_EQ(net_off->value + net_off->defaultText, "11");
  auto min_len = FindConfigParam(schema, "Password Policy", "min_password_length");
  // The default is kept apart from the value: an empty value stays empty although the default says
  // 8. CSettings::Load takes 0 for a missing MinPasswordLength, so the 8 has no effect on the
  // server until it is written.
  EXPECT_EQ(min_len->value, "");
  EXPECT_EQ(min_len->defaultText, "8");
  auto agr = FindConfigParam(schema, "Preambles", "agr_pbl");
  EXPECT_EQ(agr->iniKey, "Agrtxt");
  // A name ending in ".txt" makes CSettings::LoadPreambleFile look for a file, first beside the
  // INI file and then in the installed data folder.
  EXPECT_EQ(agr->defaultText, "preambles/agrtxt.txt");
  auto ssl = FindConfigParam(schema, "openSSL.server", "cipherList");
  EXPECT_EQ(ssl->title, "cipherList");
  EXPECT_EQ(ssl->defaultText, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
  EXPECT_NE(ssl->help.find("SSLManager"), std::string::npos);
  auto pass = FindConfigParam(schema, "openSSL.server", "privateKeyPassphraseHandler.options.password");
  EXPECT_EQ(pass->editor, kEditPassword);
  EXPECT_EQ(pass->defaultText, "");  // no built-in pass phrase
}

// The keys the server's readers take beside the installation's own: each
// has a record of its type with the reader's default, and the preambles
// keep their four numbered parts after the base key (but the two surety
// texts, which have none).
TEST(ConfigSchema, KeysTheServerReads) {
  const ConfigSchema schema = BuildConfigSchema();
  // Defaults are compared as text even for integers: that of maxThreads is a phrase, so
  // defaultText cannot be parsed as a number in general. The 256 and 30 repeat the initial values
  // in CSettings.
  struct Case {
    const char* section;
    const char* ini_key;
    int32_t type;
    std::string_view default_text;
  } cases[] = {
      {"Common", "MaxConnectionsBeforeLogin", kParamInteger, "256"},
      {"Common", "LoginTimeout", kParamInteger, "30"},
      {"httpserver", "logHeaders", kParamBoolean, "false"},
      {"httpserver", "maxThreads", kParamInteger, "4 на процессор, от 16 до 64"_cp},
      {"httpserver", "maxQueued", kParamInteger, "4 на поток"_cp},
      {"openSSL.server", "caConfig", kParamText, ""},
  };
  for (const auto& c : cases) {
    const CConfigParam* found = nullptr;
    // FindConfigParam matches the schema name, so a search by INI key needs its own loop.
    for (const auto& p : schema)
      if (p.section == c.section && p.iniKey == c.ini_key) found = &p;
    ASSERT_NE(found, nullptr) << c.section << "." << c.ini_key;
    EXPECT_EQ(found->type, c.type) << c.ini_key;
    EXPECT_NE(found->editor, 0) << c.ini_key;  // loaded from the file
    EXPECT_EQ(found->value, "") << c.ini_key;  // written only when set
    EXPECT_EQ(found->defaultText, std::string(c.default_text)) << c.ini_key;
    EXPECT_FALSE(found->noWrite || found->hidden) << c.ini_key;
  }
  std::string preambles;
  for (const auto& p : schema)
    if (p.section == "Preambles") preambles += p.iniKey + " ";
  // Seven base keys with four parts each give 35 names, and the two surety keys make 37.
  // CSettings::ReadPreamble forms the part names by appending '1' to '4' to the base key.
  EXPECT_EQ(preambles,
            "Agrtxt Agrtxt1 Agrtxt2 Agrtxt3 Agrtxt4 Amdtxt Amdtxt1 Amdtxt2 Amdtxt3 Amdtxt4 CancelAgrtxt CancelAgrtxt1 "
            "CancelAgrtxt2 CancelAgrtxt3 CancelAgrtxt4 Bsurtx Ssurtx SurAgrtxt SurAgrtxt1 SurAgrtxt2 SurAgrtxt3 "
            "SurAgrtxt4 AnonymAgrtxt AnonymAgrtxt1 AnonymAgrtxt2 AnonymAgrtxt3 AnonymAgrtxt4 Goodstxt Goodstxt1 "
            "Goodstxt2 Goodstxt3 Goodstxt4 AmdGoodstxt AmdGoodstxt1 AmdGoodstxt2 AmdGoodstxt3 AmdGoodstxt4 ");
}

TEST(ConfigSchema, FileReferenceFormats) {
  ConfigSchema schema = BuildConfigSchema();
  auto local = FindConfigParam(schema, "crypto", "local");
  EXPECT_EQ(local->editor, kEditFileUrl);
  char stored[256];
  std::snprintf(stored, sizeof stored, local->urlFormat.c_str(), "/srv/tav/local.gdbm");
  EXPECT_STREQ(stored, "\"file:///srv/tav/local.gdbm\"");
  EXPECT_EQ(local->fileFilter,
            std::string("Локальная база данных сертификатов(*.gdbm)|*.gdbm|Любой файл(*.*)|*.*||"_cp));
  EXPECT_EQ(FindConfigParam(schema, "crypto", "pse")->urlFormat, "\"pse://signed/%s\"");
}

TEST(ConfigSchema, BooleanValues) {
  struct Case {
    const char* value;
    std::optional<bool> result;
  } cases[] = {{"No", false}, {"no", false},  {"0", false},  {"False", false},  {"false", false},
               {"1", true},   {"true", true}, {"yes", true}, {"", std::nullopt}};
  // The comparison is between optionals, so "No" (holds false) and "" (holds nothing) stay
  // distinct. A caller that tests the optional itself rather than its content would take "No" as
  // true.
  for (const auto& c : cases) {
    CConfigParam p;
    p.type = kParamBoolean;
    p.value = c.value;
    EXPECT_EQ(p.BoolValue(), c.result) << c.value;
  }
}

TEST(ConfigSchema, DefaultIniConfigurationHasOneEntryPerIniKey) {
  auto config = CreateDefaultIniConfiguration();
  // Keys stand here without a section, so records that share an INI key share one entry. Poco
  // compares these keys without regard to case, unlike FindConfigParam.
  EXPECT_EQ(config->getString("Port"), "?");
  EXPECT_EQ(config->getString("login"), "?");
  EXPECT_EQ(config->getString("privateKeyPassphraseHandler.options.password"), "?");
  // An existing "Port" entry must not make a dotted name below it count as present.
  EXPECT_FALSE(config->hasProperty("port.absent"));
}

}  // namespace
