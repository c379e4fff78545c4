// The report of a received message: its body written to a file of the
// report directory under a name for the local time now. Members of
// XTAVNet; the command thread only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/text/cp1251.h"
#include "common/time/date_time.h"
#include "common/time/mw_time.h"
#include "net/module/xtav_net.h"

using namespace tav::literals;

std::string MakeReportFileName() {
  const CKxTime now = CKxTime::Now();
  char name[64];
  snprintf(name, sizeof name, "log/%04d.%02d.%02d_%02d.%02d.%02d.rpt", now.year, now.month, now.day, now.hour,
           now.minute, now.second);
  return name;
}

// The mail is confirmed once its report is written whole: a report that
// could not be written leaves the mail unconfirmed at the service (it
// comes again after a restart), and says so in the log.
void XTAVNet::WriteReport(const std::vector<char>& body) {
  const CKxTime now = CKxTime::Now();
  const std::string name = MakeReportFileName();
  const std::string rule(105, '=');
  char line[512];
  std::string f;
  f += rule + "\n";
  f += "Этот файл сгенерирован Мидсервером ТАВ в момент возникновения ошибки при обработке входящего сообщения.\n"_cp;
  f += "     Пожалуйста, отошлите его разработчикам ТАВ, чтобы они имели возможность повысить качество ПО.\n"_cp;
  f += rule + "\n";
  snprintf(line, sizeof line, "Время прихода сообщения:    %4d-%02d-%02d %02d:%02d:%02d\n"_cp.data(), now.year,
           now.month, now.day, now.hour, now.minute, now.second);
  f += line;
  f += std::string("Идентификатор сообщения:    "_cp) + currentMailId_ + "\n";
  f += std::string("ЭДО ID сообщения:           "_cp) + currentTavMsgId_ + "\n";
  f += std::string("Инициатор сообщения:        "_cp) + (currentMail_ ? currentMail_->GetSignerTicker(0) : "") + "\n";
  f += std::string("Email инициатора сообщения: "_cp) + (currentMail_ ? currentMail_->GetSenderEmail() : "") + "\n";
  f += std::string("DN инициатора сообщения:    "_cp) +
       (currentMail_ ? currentMail_->GetSignatureAttribute(0, 0, "dn") : "") + "\n";
  f += rule + "\n";
  f.append(body.data(), strnlen(body.data(), body.size()));
  // The report holds what an outsider sent and who signed it: readable by
  // the server's own user only, also when the file was there before.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::fchmod(fd, 0600) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    fputs("Can't open report file.\n", stdout);
    LogError("Can't open report file %s (%s). The message stays unconfirmed [msg_id: %s]", name.c_str(),
             std::strerror(error), currentMailId_.c_str());
    return;
  }
  int error = 0;
  for (size_t at = 0; at < f.size();) {
    const ssize_t n = ::write(fd, f.data() + at, f.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    at += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(name.c_str());  // no half-written report stays behind
    LogError("Can't write report file %s (%s). The message stays unconfirmed [msg_id: %s]", name.c_str(),
             std::strerror(error), currentMailId_.c_str());
    return;
  }
  (void)queue_.QueueConfirm(CurrentConfirmationText());
}
