// Rejected messages on the real server: the record and its text, a row
// stored and read back field by field, the row count of each write, a
// message stored twice, ids that have no row, the row's JSON form.
#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include <string>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
#include "json/record_mapping.h"
#include "objects/base/object_test_support.h"
#include "objects/messages/trash.h"

using namespace tav::literals;

namespace tav {
namespace {

using TrashDbTest = test::ObjectDbTest;

TEST(TrashRecord, ANewRecordAndItsText) {
  CTrash t;
  EXPECT_EQ(t.GetCount(), 0);
  EXPECT_EQ(t.GetSize(), 327u);
  t.SetText("");
  ASSERT_EQ(t.GetSize(), 327u);
  EXPECT_EQ(static_cast<const uint8_t*>(t.GetBuffer())[326], 0);
  t.SetReason("unknown type");
  const std::string text(1000, 'x');
  t.SetText(text);
  ASSERT_EQ(t.GetSize(), 1327u);
  EXPECT_EQ(t.GetText(), text);
  EXPECT_EQ(t.GetReason(), "unknown type") << "the fields survive the resize";
  EXPECT_EQ(static_cast<const uint8_t*>(t.GetBuffer())[1326], 0);
  t.SetReason(std::string(300, 'r'));
  EXPECT_EQ(t.GetReason(), std::string(254, 'r'));
  t.SetData(nullptr);
  EXPECT_THROW(t.Insert(), CTavException);
  EXPECT_EQ(t.GetCount(), 0);
}

TEST_F(TrashDbTest, ARejectedMessageIsStoredAndReadBack) {
  CTrash t;
  t.SetMsgId("BAD'1");
  t.SetEMail("centre@example.org");
  t.SetIncoming(1);
  t.SetReason(std::string("Неизвестный тип"_cp));
  t.SetText("{1:F01 garbled}");
  t.StampDate();
  t.AssignNewKey();
  EXPECT_EQ(t.GetId(), 1);
  t.Insert();
  EXPECT_EQ(t.GetCount(), 1);
  EXPECT_EQ(t.GetOutput()->id, 1);
  EXPECT_EQ(Sql("SELECT id || '|' || msg_id || '|' || e_mail || '|' || incoming || '|' || text || '|' || "
                "(date > now() - interval '1 day') FROM trash;"),
            "1|BAD'1|centre@example.org|1|{1:F01 garbled}|true");

  CTrash twice;
  twice.SetMsgId("BAD'1");
  twice.SetEMail("centre@example.org");
  twice.StampDate();
  twice.AssignNewKey();
  EXPECT_EQ(twice.GetId(), 2);
  twice.Insert();
  EXPECT_EQ(twice.GetCount(), 0) << "stored before: nothing added";
  EXPECT_EQ(Sql("SELECT count(*) FROM trash;"), "1");

  CTrash read;
  ASSERT_TRUE(read.LoadById(1));
  EXPECT_EQ(read.GetMsgId(), "BAD'1");
  EXPECT_EQ(read.GetReason(), std::string("Неизвестный тип"_cp));
  EXPECT_EQ(read.GetText(), "{1:F01 garbled}");
  EXPECT_EQ(read.GetSize(), 327u + 15u);
  // The JSON form an operator's read of it carries: UTF-8 texts, the text tail.
  json::InstallRecordJson();
  const Poco::Dynamic::Var form = read.GetData()->ToJson();
  const auto object = form.extract<Poco::JSON::Object::Ptr>();
  EXPECT_EQ(object->getValue<std::string>("reason"), "Неизвестный тип");
  EXPECT_EQ(object->getValue<std::string>("text"), "{1:F01 garbled}");
  EXPECT_EQ(object->getValue<int>("id"), 1);
  EXPECT_FALSE(read.LoadById(7));

  CTrash gone;
  ASSERT_TRUE(gone.LoadById(1));
  gone.Delete();
  EXPECT_EQ(gone.GetCount(), 1);
  gone.Delete();
  EXPECT_EQ(gone.GetCount(), 0) << "a delete that matched no row";
  EXPECT_EQ(Sql("SELECT count(*) FROM trash;"), "0");
}

}  // namespace
}  // namespace tav
