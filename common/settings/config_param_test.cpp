#include "common/settings/config_param.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text/cp1251.h"

using namespace tav::literals;

namespace {

TEST(ConfigSchema, SectionsInOrder) {
  const ConfigSchema schema = BuildConfigSchema();
  ASSERT_EQ(schema.size(), 96u);
  std::vector<std::pair<std::string, int>> runs;
  for (const auto& p : schema) {
    if (runs.empty() || runs.back().first != p.section) runs.emplace_back(p.section, 0);
    ++runs.back().second;
  }
  const std::vector<std::pair<std::string, int>> expected = {
      {"Config", 5},          {"Common", 21},    {"crypto", 5},         {"self", 3},
      {"sendParam", 9},       {"recvParam", 10}, {"Preambles", 9},      {"Common", 6},
      {"Password Policy", 8}, {"REST API", 3},   {"openSSL.server", 17}};
  EXPECT_EQ(runs, expected);
  for (size_t i = 0; i < schema.size(); ++i) {
    EXPECT_EQ(schema[i].order, static_cast<int>(i));
    EXPECT_FALSE(schema[i].iniKey.empty()) << schema[i].name;
  }
}

TEST(ConfigSchema, FindBySchemaKeyNotIniKey) {
  ConfigSchema schema = BuildConfigSchema();
  EXPECT_EQ(FindConfigParam(schema, "Common", "Port"), schema.end());
  auto port = FindConfigParam(schema, "Common", "port");
  ASSERT_NE(port, schema.end());
  EXPECT_EQ(port->order, 62);
  EXPECT_EQ(port->iniKey, "Port");
  EXPECT_EQ(port->value, "702");
  EXPECT_EQ(port->minValue, 1);
  EXPECT_EQ(port->maxValue, 16383);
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
  EXPECT_EQ(refresh->defaultText, "07:00");
  EXPECT_EQ(refresh->title, std::string("Обновлять справочники раз в сутки"_cp));
  auto net_off = FindConfigParam(schema, "Common", "turn_net_off");
  EXPECT_EQ(net_off->value + net_off->defaultText, "11");
  auto min_len = FindConfigParam(schema, "Password Policy", "min_password_length");
  EXPECT_EQ(min_len->value, "");
  EXPECT_EQ(min_len->defaultText, "8");
  auto agr = FindConfigParam(schema, "Preambles", "agr_pbl");
  EXPECT_EQ(agr->iniKey, "Agrtxt");
  EXPECT_EQ(agr->defaultText, "preambles/agrtxt.txt");
  auto ssl = FindConfigParam(schema, "openSSL.server", "cipherList");
  EXPECT_EQ(ssl->title, "cipherList");
  EXPECT_EQ(ssl->defaultText, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
  EXPECT_NE(ssl->help.find("SSLManager"), std::string::npos);
  auto pass = FindConfigParam(schema, "openSSL.server", "privateKeyPassphraseHandler.options.password");
  EXPECT_EQ(pass->editor, kEditPassword);
  EXPECT_EQ(pass->defaultText, "");  // no built-in pass phrase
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
  for (const auto& c : cases) {
    CConfigParam p;
    p.type = kParamBoolean;
    p.value = c.value;
    EXPECT_EQ(p.BoolValue(), c.result) << c.value;
  }
}

TEST(ConfigSchema, DefaultIniConfigurationHasOneEntryPerIniKey) {
  auto config = CreateDefaultIniConfiguration();
  EXPECT_EQ(config->getString("Port"), "?");
  EXPECT_EQ(config->getString("login"), "?");
  EXPECT_EQ(config->getString("privateKeyPassphraseHandler.options.password"), "?");
  EXPECT_FALSE(config->hasProperty("port.absent"));
}

}  // namespace
