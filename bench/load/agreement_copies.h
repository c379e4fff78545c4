// What the load drivers share: an agreement the running server writes
// itself through the operator protocol, copied with COPY (out of one
// server session into another) to as many numbers as a size asks, the
// messages and offers such agreements leave behind, the ratio lines in the
// benchmarks' form, and the time a tavserver takes to start. Header only;
// the drivers' main thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/private_db.h"
#include "tests/support/tavserver_process.h"
#include "transport/message_types.h"
#include "transport/testing/raw_client.h"

namespace tavload {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// "ratio <name> <ours/reference> ours=<n><unit> reference=<n><unit>".
inline void Ratio(const char* name, double ours, double reference, const char* unit = "/s") {
  std::printf("ratio %s %.3f ours=%.3f%s reference=%.3f%s\n", name, reference > 0 ? ours / reference : 0.0, ours, unit,
              reference, unit);
  std::fflush(stdout);
}

// A workstation logged in as user, or none when the login is refused.
inline std::unique_ptr<trstest::RawClient> Login(uint16_t port, const std::string& user, const std::string& password) {
  auto ws = std::make_unique<trstest::RawClient>(port);
  ws->SetReceiveTimeout(600);  // a list of a million rows takes its time
  trstest::RawPackage reply;
  if (!Ask(*ws, 1, trs::eLoginQuery, tavtest::TavServerProcess::LoginPayload(user, password), reply) ||
      reply.header.rc != 0)
    return nullptr;
  return ws;
}

inline std::string PsqlCommand(const std::string& db) {
  const tavtest::PrivateDbInfo& pg = tavtest::PrivateDb();
  return "psql -X -q -h '" + pg.dir + "' -p " + pg.port + " -U tav -d " + db;
}

// The columns of a table as a SELECT list from the template row t, with
// the key replaced by the expression given.
inline std::string CopyColumns(const std::string& db, const std::string& table, const std::string& key,
                               const std::string& value) {
  return tavtest::Psql(db,
                       "SELECT string_agg(CASE WHEN column_name = '" + key + "' THEN '" + value +
                           "' ELSE 't.' || quote_ident(column_name) END, ',' ORDER BY ordinal_position) FROM "
                           "information_schema.columns WHERE table_schema = 'public' AND table_name = '" +
                           table + "';");
}

// Copies the template row (key = template) of each table to the keys
// first..last, through COPY out of one server session into another.
inline bool CopyRows(const std::string& db, const std::vector<std::string>& tables, const std::string& key,
                     const std::string& template_key, const std::string& value, int64_t first, int64_t last) {
  for (const std::string& table : tables) {
    std::string columns = CopyColumns(db, table, key, value);
    if (columns.back() == '\n') columns.pop_back();
    const std::string out = "COPY (SELECT " + columns + " FROM \\\"" + table + "\\\" t, generate_series(" +
                            std::to_string(first) + ", " + std::to_string(last) + ") g WHERE t." + key + " = " +
                            template_key + ") TO STDOUT";
    const std::string in = "COPY \\\"" + table + "\\\" FROM STDIN";
    const std::string command = PsqlCommand(db) + " -c \"" + out + "\" | " + PsqlCommand(db) + " -c \"" + in + "\"";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "copy of %s failed: %s\n", table.c_str(), command.c_str());
      return false;
    }
  }
  tavtest::Psql(db, "ANALYZE;");
  return true;
}

inline const std::vector<std::string> kAgreementTables = {"agr", "address", "buyer", "seller", "option", "goods"};

// The agreement `number` with its rows copied to the numbers "L000000001"
// ... (first..last).
inline bool GrowAgreements(const std::string& db, const std::string& number, int64_t first, int64_t last) {
  // "L" and nine digits: within the sixteen characters of a number.
  return CopyRows(db, kAgreementTables, "agrnum", "'" + number + "'", "''L'' || lpad(g::text, 9, ''0'')", first,
                  last);
}

// Runs the statements in one psql session that stops at the first error.
inline bool PsqlRuns(const std::string& db, const std::string& sql) {
  const std::string command = PsqlCommand(db) + " -v ON_ERROR_STOP=1 -c \"" + sql + "\" >/dev/null";
  if (std::system(command.c_str()) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", command.c_str());
  return false;
}

// What the offers of the agreements "L000000001" ... (first..last) left in
// the main database once handled: per agreement the offer's message,
// posted (incoming 0), the centre's answer, confirmed (incoming 1), each
// with a text of 200 bytes, and the stored offer; none of them is still to
// be handled.
inline bool GrowMessages(const std::string& db, int64_t first, int64_t last) {
  if (last < first) return true;
  const std::string rows = " FROM generate_series(" + std::to_string(first) + ", " + std::to_string(last) + ") g";
  const std::string number = "'L' || lpad(g::text, 9, '0')";
  const std::string date = "timestamp '2025-01-01' + g * interval '1 second'";
  return PsqlRuns(db,
                  "INSERT INTO message (msg_id, date, type, subtype, agrnum, incoming, text) SELECT k || lpad(g::text, "
                  "9, '0'), " +
                      date + ", 598, CASE k WHEN 'S' THEN 102 ELSE 101 END, " + number +
                      ", CASE k WHEN 'S' THEN 0 ELSE 1 END, decode(repeat('4d54', 100), 'hex')" + rows +
                      ", (VALUES ('S'), ('R')) v(k); INSERT INTO offer (msg_id, date, obj_type, obj_num, state, body) "
                      "SELECT 'S' || lpad(g::text, 9, '0'), " +
                      date + ", 1, " + number + ", 0, decode(repeat('4f46', 100), 'hex')" + rows +
                      "; ANALYZE message; ANALYZE offer;");
}

// Eight messages still to be handled, of the agreements L000000001 to
// L000000004: two own offers queued (their agreements' stored offers are
// read when they are restored), two amendment offers queued (the
// document's other messages of that type are looked for) and four
// received ones processed and awaiting their confirmation.
inline bool PendingMessages(const std::string& db) {
  std::string values;
  for (int i = 1; i <= 4; ++i) {
    const std::string n = std::to_string(i);
    const std::string agreement = "'L00000000" + n + "'";
    values += std::string(values.empty() ? "" : ",") + "('Q" + n + "', timestamp '2026-01-0" + n + " 10:00:00', 598, " +
              (i <= 2 ? "102" : "105") + ", " + agreement + ", 2, 'queued offer " + n + "'::bytea)";
    values += ",('P" + n + "', timestamp '2026-01-0" + n + " 11:00:00', 598, 101, " + agreement +
              ", 3, 'received " + n + "'::bytea)";
  }
  return PsqlRuns(db, "INSERT INTO message (msg_id, date, type, subtype, agrnum, incoming, text) VALUES " + values + ";");
}

// A draft agreement the server writes itself, as an operator inserts one:
// its number, or empty when the server did not start or refused it.
inline std::string InsertedAgreement(tavtest::TavServerProcess& server, const char* own_code, const std::string& user,
                                     const std::string& password) {
  if (!server.Start()) {
    std::fprintf(stderr, "tavserver did not start:\n%s\n", server.Output().c_str());
    return {};
  }
  auto ws = Login(server.Port(), user, password);
  if (!ws) return {};
  const tavdata::CAgreementStruct draft = tavtest::TavServerProcess::DraftAgreement(own_code);
  trstest::RawPackage reply;
  if (!Ask(*ws, 2, trs::eInsertAgrQuery, std::string(reinterpret_cast<const char*>(&draft), sizeof draft), reply) ||
      reply.header.rc != 0) {
    std::fprintf(stderr, "insert refused\n");
    return {};
  }
  return reply.payload.c_str();
}

// Seconds from the program's start to "TavServer started.", looked for
// every two milliseconds; the program keeps running. Ends the driver when
// it does not start.
inline double StartUp(tavtest::TavServerProcess& server) {
  const auto begin = Clock::now();
  const auto until = begin + tavtest::TavServerProcess::kStartBound;
  if (server.Launch()) {
    while (Clock::now() < until) {
      const std::string out = server.Output();
      if (out.find("TavServer started.") != std::string::npos) return Seconds(begin);
      if (out.find("start-up failed") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::fprintf(stderr, "tavserver did not start:\n%s\n", server.Output().c_str());
  std::exit(1);
}

}  // namespace tavload
