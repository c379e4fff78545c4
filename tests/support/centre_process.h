// Tests and benchmarks only: the stand-in centre (tools/centre/centre.py)
// run as a child process against a running stand-in mail and crypto
// service. It journals one line per mail it handled into a file of its own
// folder, which the tests read to follow it. Stopped with SIGTERM when the
// object goes; a test process that dies takes it along.
//
// One object per centre; used from the thread that made it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "objects/documents/agreement_status.h"
#include "tests/support/tavserver_process.h"

extern char** environ;

namespace tavtest {

class CentreProcess {
 public:
  // python: the interpreter; extra: further options of the centre
  // (--part-size, --handbooks ...). The mail service is the one XMLRPCPORT
  // names, as for the library.
  explicit CentreProcess(const std::string& python, std::vector<std::string> extra = {}) {
    char tmpl[] = "/tmp/centre_test_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::vector<std::string> args = {python, std::string(TAV_SOURCE_DIR) + "/tools/centre/centre.py", "--journal",
                                     (dir_ / "journal.txt").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    char line[64] = {};
    ready_ = f && std::fgets(line, sizeof line, f) && std::string(line).rfind("centre ready", 0) == 0;
    if (f) std::fclose(f);
  }
  ~CentreProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  CentreProcess(const CentreProcess&) = delete;
  CentreProcess& operator=(const CentreProcess&) = delete;

  // SIGKILL and the wait for the end: a centre killed at whatever point it was.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  bool ok() const { return pid_ > 0 && ready_; }
  std::string Dir() const { return dir_.string(); }
  // The journal's lines so far.
  std::vector<std::string> Journal() const {
    std::ifstream in(dir_ / "journal.txt");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  bool Journalled(const std::string& line) const {
    for (const std::string& l : Journal())
      if (l == line) return true;
    return false;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The terms of a seller's offer that goes through the centre: every field
// the receiving server's reader demands of an offer, ready to sign.
inline tavdata::CAgreementStruct CentreOfferTerms(const char* seller, const char* buyer) {
  tavdata::CAgreementStruct a = TavServerProcess::DraftAgreement(buyer);
  std::strncpy(a.szulcd, seller, sizeof a.szulcd - 1);
  a.status = tav::agr_status::OFFER_PRESIGN;
  std::snprintf(a.sclist, sizeof a.sclist, "%s", "RUS");  // the seller's country, which an offer needs
  // The parties and their clients, as the offer names them.
  std::snprintf(a.bparnm_c, sizeof a.bparnm_c, "%s", buyer);
  std::snprintf(a.sparnm_c, sizeof a.sparnm_c, "%s", seller);
  std::snprintf(a.bclinm_c, sizeof a.bclinm_c, "%s", "CL01");
  std::snprintf(a.sclinm_c, sizeof a.sclinm_c, "%s", "CL02");
  // Payment within a term, registration with the depository, owners' accounts.
  a.paydat_d = SYSTEMTIME{};
  a.paydat_t = 5;
  a.payfro = 'A';
  a.regpar = 3;
  a.bracct = 1;
  a.sracct = 1;
  a.settyp = 1;
  a.vernum = 1;
  // The registrar, the depository documents, the owners' accounts and banks.
  for (auto [field, size, text] : std::initializer_list<std::tuple<char*, size_t, const char*>>{
           {a.regist_c, sizeof a.regist_c, "DEPO1"},
           {a.bregnm_c, sizeof a.bregnm_c, "DEPO1"},
           {a.sregnm_c, sizeof a.sregnm_c, "DEPO1"},
           {a.brgdoc, sizeof a.brgdoc, "DOC-B"},
           {a.srgdoc, sizeof a.srgdoc, "DOC-S"},
           {a.baccow_c, sizeof a.baccow_c, buyer},
           {a.saccow_c, sizeof a.saccow_c, seller},
           {a.bbankn_c, sizeof a.bbankn_c, "BNK01"},
           {a.sbankn_c, sizeof a.sbankn_c, "BNK02"},
           {a.baccnb, sizeof a.baccnb, "40702810000000000002"},
           {a.saccnb, sizeof a.saccnb, "40702810000000000003"}})
    std::snprintf(field, size, "%s", text);
  a.sgnter = SYSTEMTIME{2026, 12, 4, 31, 0, 0, 0, 0};
  return a;
}

}  // namespace tavtest
