/*
 * Builds the list of the program's settings as CConfigParam records and answers lookups in it.
 * BuildConfigSchema copies the fixed table kRows record by record, adds numbered parts behind most
 * preambles, then applies a few exceptions and fills in the INI keys and defaults left empty. The
 * exceptions look records up by section and key, so they run on the complete list, and the
 * numbering comes last. Nothing is cached: a call of BuildConfigSchema returns a fresh list, which
 * its caller may change without touching another's.
 */
#include "common/settings/config_param.h"

#include <string_view>

#include "common/text/cp1251.h"

using namespace tav::literals;

namespace {

// Short names for the type column of kRows, copied as they are into CConfigParam::type. The type
// tells how a value is meant, not how it is held: the port's row is an integer, yet its value is
// the text "702".
constexpr int32_t B = kParamBoolean;
constexpr int32_t T = kParamText;
constexpr int32_t I = kParamInteger;

// One setting as kRows spells it. The rows are brace lists filled by position, so a field put in
// the middle shifts the meaning of the columns after it. Neighbours of the same type, such as
// value and default_value or min and max, can be swapped without the compiler objecting. A new
// optional field belongs at the end with a default, like url_format and file_filter.
struct Row {
  // Section and key together name a setting: url, login and password stand in both sendParam and
  // recvParam. Lookups compare both exactly, so a spelling such as request_hanbooks is part of the
  // name and has to change together with the callers that use it. ini_key is the key in the INI
  // file; where it is empty, BuildConfigSchema puts the key itself there, so zul_code stays
  // zul_code while port becomes "Port".
  std::string_view section, key, ini_key;
  // The type is one of the three constants above; kind goes unchanged into CConfigParam::editor.
  // The two are independent: text rows come with several kinds, and boolean rows with 1 or 2.
  int32_t type, kind;
  // value is what the record starts with, default_value the text shown as its default. With only
  // value given, the default follows it: port has "702" and an empty default, and ends with "702"
  // in both. With only default_value given, value stays empty, as for http_port and its "8080". A
  // default need not be a value one could enter: that of maxThreads is a phrase telling how the
  // number is worked out.
  std::string_view value, default_value;
  // The bounds of an integer, such as 1 and 65535 for port. Text rows carry 0 and 0, but so do the
  // integers skip and sessionCacheSize, so a pair of zeros does not tell that a row is no integer.
  // Code that applies the bounds has to look at the type as well and decide what two zeros mean
  // for an integer.
  int32_t min, max;
  // Copied to CConfigParam::isMain. The numbered preamble parts have no row of their own, so this
  // column does not reach them.
  bool main;
  // title may be empty: rows of openSSL.server then get their key as title, rows of other sections
  // keep the empty one. The last two fields are given only by the rows local and pse of the crypto
  // section; the %s in their url_format marks the place of the path.
  std::string_view title, help, url_format = {}, file_filter = {};
};

// Starts with a space because it is appended straight to a help text that ends in a full stop.
constexpr std::string_view kSslHelpTail = " Подробнее: документация SSLManager библиотеки POCO."_cp;

// Section by section in the order the tool shows and writes them.
const Row kRows[] = {
    // Config: choices of the installation run.
    {"Config", "installerTask", "", T, 0, "install", "", 0, 0, true, "Выполняемое действие установки"_cp,
     "Действие по установке - инсталяция или апгрейд."_cp},
    {"Config", "oneDB", "", B, 1, "true", "", 0, 0, true,
     "Использовать одну БД для оперативной и архивной информации"_cp,
     "Одна база данных для оперативной и архивной информации или две базы, возможно на разных серверах."_cp},
    {"Config", "createDB", "", B, 1, "false", "", 0, 0, true, "Создавать ли объект базы данных на сервере СУБД?"_cp,
     "Создать объект базы данных на сервере СУБД или использовать уже существующий."_cp},
    {"Config", "eraseDB", "", B, 1, "false", "", 0, 0, false, "Очищать существующую базу данных на сервере СУБД?"_cp,
     "Удалить всё содержимое существующей базы данных перед установкой."_cp},
    {"Config", "initNonEmptyDB", "", B, 1, "false", "", 0, 0, false,
     "Разрешить инициализацию непустой базы данных на сервере СУБД?"_cp,
     "Разрешить создание объектов в базе данных, которая уже содержит другие данные."_cp},
    // Common.
    {"Common", "tav_email", "TAV Email", T, 3, "", "", 0, 0, false, "Адрес ТАВ биржи"_cp,
     "Почтовый адрес центра ТАВ; выдаётся при подключении участника."_cp},
    {"Common", "tav_ticker", "TAV Ticker", T, 3, "", "", 0, 0, false, "Код ЭДО/ТАВ биржи"_cp,
     "Код центра ТАВ в электронном документообороте; выдаётся при подключении участника."_cp},
    {"Common", "zul_code", "", T, 3, "", "", 0, 0, true, "Код ЗУЛ клиента"_cp, "Код участника."_cp},
    {"Common", "log_dir", "Log", T, 4, "log", "", 0, 0, false, "", "Каталог файлов журнала сервера."_cp},
    {"Common", "mail_ini", "Mail INI", T, 0, "TavServer.ini", "", 0, 0, false, "",
     "Имя конфигурационного файла клиента ЭДО. (не менять!)"_cp},
    {"Common", "mail_user", "Mail User", T, 3, "", "", 0, 0, true, "", "Имя пользователя почтового сервера."_cp},
    {"Common", "mail_pwd", "Mail Password", T, 6, "", "", 0, 0, true, "", "Пароль пользователя почтового сервера."_cp},
    {"Common", "main_dsn", "DSN", T, 7, "", "", 0, 0, true, "",
     "Системный источник данных ODBC базы данных участника (только системные источники видны службам); "
     "база должна быть пустой или допускать очистку."_cp},
    {"Common", "main_user", "User", T, 3, "", "", 0, 0, true, "", "Пользователь базы данных участника."_cp},
    {"Common", "main_pwd", "Pwd", T, 6, "", "", 0, 0, true, "", "Пароль пользователя базы данных участника."_cp},
    {"Common", "arch_dsn", "Archive DSN", T, 7, "", "", 0, 0, true, "",
     "Системный источник данных ODBC архивной базы данных (тот же, что и основной, при одной базе)."_cp},
    {"Common", "arch_user", "AUser", T, 3, "", "", 0, 0, true, "", "Пользователь архивной базы данных."_cp},
    {"Common", "arch_pwd", "APwd", T, 6, "", "", 0, 0, true, "", "Пароль пользователя архивной базы данных."_cp},
    {"Common", "turn_net_off", "TurnNetOff", B, 1, "1", "1", 0, 1, true, "Выключить ЭДО"_cp,
     "Выключить документооборот сервера с центром: остаётся только локальная работа с заключёнными договорами "
     "без обновления справочников."_cp},
    {"Common", "request_hanbooks", "RequestHandbooksOnStart", B, 1, "0", "", 0, 0, false,
     "Обновлять справочники при старте"_cp, "Запрашивать справочники у центра при запуске сервера."_cp},
    {"Common", "dicts_refresh_time", "Dictionary Refresh Time", T, 3, "07:00", "", 0, 0, false,
     "Обновлять справочники раз в сутки"_cp, "Время ежедневного обновления справочников в виде \"чч:мм:сс\"."_cp},
    {"Common", "send_attempts_num", "SendAttemptsNum", I, 11, "3", "", 1, 10, false, "Попыток отправить"_cp,
     "Число попыток отправить сообщение после ошибки."_cp},
    {"Common", "send_attempts_interval", "SendAttemptsInterval", I, 11, "3", "", 1, 1000, false,
     "Интервал отправления"_cp, "Интервал между попытками отправить сообщение."_cp},
    {"Common", "recv_attempts_num", "RecvAttemptsNum", I, 11, "3", "", 1, 10, false, "Попыток прочитать"_cp,
     "Число попыток прочитать сообщение после ошибки."_cp},
    {"Common", "recv_attempts_interval", "RecvAttemptsInterval", I, 11, "3", "", 1, 1000, false,
     "Интервал получения"_cp, "Интервал между попытками прочитать сообщение."_cp},
    {"Common", "notify_timeout", "TAV Notifytimeout", I, 11, "1", "", 1, 10, false, "Период нотификаций"_cp,
     "Как часто проверять наличие новых данных, в секундах."_cp},
    // crypto: read by the mail and crypto service.
    {"crypto", "validata", "", T, 0, "zpki1.dll", "", 0, 0, false, "Библиотека криптографии"_cp,
     "Имя или полный путь библиотеки криптографии ГОСТ. Не изменять."_cp},
    {"crypto", "search", "", T, 4, "weak", "", 0, 0, false, "Поиск сертификатов получателей"_cp,
     "Поиск сертификатов получателей: \"strict\" - сертификат должен быть найден для каждого получателя "
     "сообщения, \"weak\" - хотя бы для одного."_cp},
    {"crypto", "local", "", T, 5, "", "", 0, 0, false, "Локальный справочник сертификатов"_cp,
     "Полный путь к файлу локального справочника сертификатов участника, обычно с расширением \".gdbm\"; "
     "для каждой установки сервера на одной машине - свой файл."_cp,
     "\"file://%s\"", "Локальная база данных сертификатов(*.gdbm)|*.gdbm|Любой файл(*.*)|*.*||"_cp},
    {"crypto", "pse", "", T, 5, "", "", 0, 0, false, "Персональный справочник участника"_cp,
     "Полный путь к персональному справочнику сертификатов участника, обычно \".pse\"."_cp, "\"pse://signed/%s\"",
     "Персональный справочник сертификатов(*.pse)|*.pse|Любой файл(*.*)|*.*||"_cp},
    {"crypto", "pin", "", T, 6, "", "", 0, 0, false, "PIN ключа сертификата"_cp,
     "PIN или пароль ключевого носителя, заданный явно или функцией сценария, получающей его извне."_cp},
    // self.
    {"self", "ticker", "", T, 3, "", "", 0, 0, false, "Код клиента"_cp, "Код (тикер) участника в центре."_cp},
    {"self", "service", "", T, 0, "TAV", "", 0, 0, false, "service", "Имя службы документооборота. Не изменять."_cp},
    {"self", "email", "", T, 3, "", "", 0, 0, false, "Почтовый адрес"_cp, "Почтовый адрес участника."_cp},
    // sendParam: outgoing mail.
    {"sendParam", "url", "", T, 3, "", "smtp://localhost:25", 0, 0, false, "URL SMTP сервера"_cp,
     "Сервер SMTP для отправки сообщений."_cp},
    {"sendParam", "login", "", T, 3, "", "", 0, 0, false, "login", "Учётная запись на почтовом сервере."_cp},
    {"sendParam", "password", "", T, 6, "", "", 0, 0, false, "password",
     "Пароль учётной записи на почтовом сервере."_cp},
    {"sendParam", "verbose", "", B, 2, "", "0", 0, 0, false, "verbose",
     "Подробная информация в журнале почтовой службы."_cp},
    {"sendParam", "useTLS", "", T, 3, "", "try", 0, 0, false, "useTLS",
     "\"use\" - всегда с шифрованием, \"try\" - сначала с шифрованием, при неудаче без него, \"no\" - без "
     "шифрования."_cp},
    {"sendParam", "TLScheck", "", T, 3, "", "host", 0, 0, false, "TLScheck",
     "Уровень проверки сертификата сервера при установке шифрованного соединения."_cp},
    {"sendParam", "TLSfirst", "", T, 3, "", "yes", 0, 0, false, "TLSfirst",
     "\"yes\" - начинать шифрование до отправки, \"no\" - сначала отправлять."_cp},
    {"sendParam", "login_options", "", T, 3, "", "AUTH=PLAIN", 0, 0, false, "login_options",
     "Способ аутентификации: \"AUTH=PLAIN\" (открытый текст), \"AUTH=LOGIN\" (кодировка Base64) или "
     "\"AUTH=NTLM\"."_cp},
    {"sendParam", "timeout", "", I, 10, "", "100", 0, 2147483647, false, "timeout",
     "Сколько секунд ждать первого байта ответа сервера SMTP на команду, по умолчанию 100."_cp},
    // recvParam: incoming mail.
    {"recvParam", "url", "", T, 3, "", "imaps://localhost:993", 0, 0, false, "URL IMAP сервера"_cp,
     "Сервер IMAP или POP3 для получения сообщений."_cp},
    {"recvParam", "service", "", T, 0, "TAV", "TAV", 0, 0, false, "service",
     "Имя службы документооборота. Не изменять."_cp},
    {"recvParam", "login", "", T, 3, "", "", 0, 0, false, "login", "Учётная запись на почтовом сервере."_cp},
    {"recvParam", "password", "", T, 6, "", "", 0, 0, false, "password",
     "Пароль учётной записи на почтовом сервере, явно или функцией сценария, получающей его извне."_cp},
    {"recvParam", "useTLS", "", T, 3, "", "try", 0, 0, false, "useTLS",
     "\"use\" - всегда с шифрованием, \"try\" - сначала с шифрованием, при неудаче без него, \"no\" - без "
     "шифрования."_cp},
    {"recvParam", "TLScheck", "", T, 3, "", "host", 0, 0, false, "TLScheck",
     "Уровень проверки сертификата сервера при установке шифрованного соединения."_cp},
    {"recvParam", "TLSfirst", "", T, 3, "", "yes", 0, 0, false, "TLSfirst",
     "\"yes\" - начинать шифрование до получения, \"no\" - сначала получать."_cp},
    {"recvParam", "verbose", "", B, 2, "", "0", 0, 0, false, "verbose",
     "Подробная информация в журнале почтовой службы."_cp},
    {"recvParam", "login_options", "", T, 3, "", "AUTH=PLAIN", 0, 0, false, "login_options",
     "Способ аутентификации: \"AUTH=PLAIN\" (открытый текст), \"AUTH=LOGIN\" (кодировка Base64) или "
     "\"AUTH=NTLM\"."_cp},
    {"recvParam", "server_response_timeout", "", I, 10, "", "200", 0, 2147483647, false, "server_response_timeout",
     "Сколько секунд ждать полного ответа сервера IMAP на команду, по умолчанию 200 (достаточно для "
     "сообщения в 400 МБ)."_cp},
    // Preambles: file names relative to the INI file's directory.
    {"Preambles", "agr_pbl", "Agrtxt", T, 4, "preambles/agrtxt.txt", "", 0, 0, false, "Договора"_cp,
     "Текст договора по ценным бумагам."_cp},
    {"Preambles", "amd_pbl", "Amdtxt", T, 4, "preambles/amdtxt.txt", "", 0, 0, false, "Доп.согл."_cp,
     "Текст дополнительного соглашения."_cp},
    {"Preambles", "cancel_pbl", "CancelAgrtxt", T, 4, "preambles/cancelagrtxt.txt", "", 0, 0, false, "Расторжение"_cp,
     "Текст соглашения о расторжении."_cp},
    {"Preambles", "buyer_sur_pbl", "Bsurtx", T, 4, "preambles/bsurtx.txt", "", 0, 0, false, "Поручитель покупателя"_cp,
     "Текст поручительства покупателя."_cp},
    {"Preambles", "seller_sur_pbl", "Ssurtx", T, 4, "preambles/ssurtx.txt", "", 0, 0, false, "Поручитель продавца"_cp,
     "Текст поручительства продавца."_cp},
    {"Preambles", "sur_pbl", "SurAgrtxt", T, 4, "preambles/suragrtxt.txt", "", 0, 0, false,
     "Договор с поручительством"_cp, "Текст договора с поручительством."_cp},
    {"Preambles", "anonym_agr_pbl", "AnonymAgrtxt", T, 4, "preambles/anonymagrtxt.txt", "", 0, 0, false,
     "Анонимный договор"_cp, "Текст анонимного договора."_cp},
    {"Preambles", "goods_pbl", "Goodstxt", T, 3, "", "", 0, 0, false, "Товарный договор"_cp,
     "Текст товарного договора."_cp},
    {"Preambles", "amd_goods_pbl", "AmdGoodstxt", T, 3, "", "", 0, 0, false, "Доп. Согл. по товару"_cp,
     "Текст дополнительного соглашения по товару."_cp},
    // Common, continued.
    // The ports' bounds are those the server takes.
    {"Common", "port", "Port", I, 10, "702", "", 1, 65535, false, "Порт Мид-сервера"_cp,
     "Порт TCP, на котором сервер обслуживает операторов."_cp},
    {"Common", "initialization_timeout", "InitializationTimeout", I, 9, "5", "", 1, 100, false,
     "Таймаут инициализации"_cp, "Наибольшее время инициализации криптосистемы сервера."_cp},
    {"Common", "skip", "", I, 0, "0", "", 0, 0, false, "Пропустить N сообщений"_cp,
     "Пропустить столько входящих сообщений почтового транспорта без обработки."_cp},
    {"Common", "exit_event_name", "", T, 0, "", "", 0, 0, false, "Событие остановки."_cp,
     "Имя межпроцессного события, по которому сервер останавливается извне."_cp},
    {"Common", "log_daily_limit", "LogDailyLimit", I, 10, "", "500", 0, 1000000, false, "Предел журнала за день, МБ"_cp,
     "Размер файла журнала за день в мегабайтах, после которого сообщения ниже уровня ошибки не записываются до "
     "следующего дня; 0 - без предела."_cp},
    {"Common", "max_connections_before_login", "MaxConnectionsBeforeLogin", I, 10, "", "256", 0, 2147483647, false,
     "Соединений до входа"_cp,
     "Наибольшее число соединений операторов, ещё не выполнивших вход; при превышении закрывается самое старое; "
     "0 - без ограничения."_cp},
    {"Common", "login_timeout", "LoginTimeout", I, 10, "", "30", 0, 2147483647, false, "Время на вход, с"_cp,
     "Сколько секунд соединение оператора может оставаться без входа; 0 - без ограничения."_cp},
    {"Common", "listen_address", "ListenAddress", T, 3, "", "", 0, 0, false, "Адрес для портов"_cp,
     "Адрес IPv4, на котором сервер слушает порт операторов и порт REST API; пусто - все адреса."_cp},
    {"Common", "lock_timeout", "LockTimeout", I, 10, "", "1", 0, 3600, false, "Ожидание блокировки в БД, с"_cp,
     "Наибольшее время в секундах, которое запрос сервера ждёт блокировку строки или таблицы в базе данных; "
     "не дождавшийся запрос завершается ошибкой, остальные обслуживаются; 0 - ждать без предела."_cp},
    {"Common", "db_host_timeout", "DbHostTimeout", I, 10, "", "10", 0, 3600, false, "Молчание сервера БД, с"_cp,
     "Через сколько секунд молчания сервера базы данных (остановленная машина, оборванная связь) сервер закрывает "
     "соединения с ним и открывает их заново, на следующем сервере источника данных; 0 - не следить."_cp},
    // Password Policy.
    {"Password Policy", "min_password_length", "MinPasswordLength", I, 10, "", "8", 6, 20, false,
     "Минимальная длина пароля"_cp, "Наименьшая длина пароля."_cp},
    {"Password Policy", "use_tangled_password", "UseTangledPassword", B, 2, "", "0", 0, 0, false, "Сложный пароль"_cp,
     "Допускать только сложные пароли."_cp},
    {"Password Policy", "check_old_passwords", "CheckOldPasswords", B, 1, "", "0", 0, 0, false,
     "Не допускать повторение старых паролей"_cp, "Новый пароль не может повторять старые."_cp},
    {"Password Policy", "password_life_time", "PasswordLifeTime", I, 11, "", "", 0, 20, false,
     "Принудительная смена пароля"_cp, "Часы между принудительными сменами пароля."_cp},
    {"Password Policy", "break_inactive_connection_time", "BreakInactiveConnectionTime", I, 9, "", "", 1, 200, false,
     "Разрывать соединение"_cp, "Время бездействия соединения, после которого оно разрывается."_cp},
    {"Password Policy", "allow_multiple_logins", "AllowMultipleLogins", B, 2, "", "", 0, 0, false,
     "Множественный вход для пользователя"_cp, "Одна учётная запись может входить несколько раз одновременно."_cp},
    {"Password Policy", "max_login_failures", "MaxLoginFailures", I, 9, "", "", 1, 20, false,
     "Количество попыток входа"_cp, "Число неудачных входов, после которого учётная запись блокируется."_cp},
    {"Password Policy", "max_inactive_account_time", "MaxInactiveAccountTime", I, 9, "", "", 0, 255, false,
     "Время отсутствия активности в днях"_cp, "Дни без активности, после которых учётная запись блокируется."_cp},
    // REST API.
    {"REST API", "http_port", "HttpPort", I, 10, "", "8080", 1, 49151, false, "Порт HTTP"_cp,
     "Порт TCP, который слушает сервер HTTP."_cp},
    {"REST API", "http_session_max_time", "MaxSessionTime", I, 10, "", "10", 0, 16000, false, "Длительность сессии"_cp,
     "Наибольшая длительность сессии до её закрытия, в часах."_cp},
    {"REST API", "http_session_idle_timeout", "IdleTimeout", I, 10, "", "5", 0, 16000, false, "Таймаут сесссии"_cp,
     "Время бездействия, после которого сервер закрывает сессию, в минутах."_cp},
    // httpserver: the worker threads and the request log of the REST server.
    {"httpserver", "maxThreads", "", I, 10, "", "4 на процессор, от 16 до 64"_cp, 1, 2147483647, false,
     "Потоков HTTP"_cp, "Наибольшее число рабочих потоков сервера HTTP."_cp},
    {"httpserver", "maxQueued", "", I, 10, "", "4 на поток"_cp, 0, 2147483647, false, "Очередь HTTP"_cp,
     "Наибольшее число принятых соединений, ждущих рабочего потока."_cp},
    {"httpserver", "logHeaders", "", B, 2, "", "false", 0, 0, false, "Журнал заголовков HTTP"_cp,
     "Записывать в журнал поля заголовка каждого запроса после входа (значения Authorization и Cookie "
     "скрыты)."_cp},
    // openSSL.server: the TLS settings of the REST server.
    {"openSSL.server", "privateKeyFile", "", T, 4, "", "${application.configDir}private.pem", 0, 0, false, "",
     "Файл PEM с закрытым ключом (или с ключом и сертификатом)."_cp},
    {"openSSL.server", "certificateFile", "", T, 4, "", "${application.configDir}cert.pem", 0, 0, false, "",
     "Файл PEM с сертификатом; можно не задавать, если файл ключа содержит сертификат."_cp},
    {"openSSL.server", "caConfig", "", T, 4, "", "", 0, 0, false, "",
     "Файл или каталог сертификатов удостоверяющих центров для проверки сертификатов другой стороны."_cp},
    {"openSSL.server", "verificationMode", "", T, 3, "", "relaxed", 0, 0, false, "",
     "Проверка сертификатов другой стороны: \"none\", \"relaxed\", \"strict\", \"once\"."_cp},
    {"openSSL.server", "verificationDepth", "", I, 11, "", "9", 0, 100, false, "",
     "Наибольшая длина проверяемой цепочки сертификатов."_cp},
    {"openSSL.server", "loadDefaultCAFile", "", B, 2, "", "true", 0, 0, false, "",
     "Загружать встроенные сертификаты удостоверяющих центров."_cp},
    {"openSSL.server", "cipherList", "", T, 3, "", "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH", 0, 0, false, "",
     "Допустимые шифры в записи OpenSSL."_cp},
    {"openSSL.server", "cacheSessions", "", B, 2, "", "true", 0, 0, false, "", "Кэширование сессий."_cp},
    {"openSSL.server", "sessionIdContext", "", T, 3, "", "${application.name}", 0, 0, false, "",
     "Контекст идентификатора сессии (нужен для кэширования сессий; лучше задавать и без него)."_cp},
    {"openSSL.server", "sessionCacheSize", "", I, 9, "", "0", 0, 0, false, "",
     "Размер кэша сессий в сессиях (0 - без ограничения)."_cp},
    {"openSSL.server", "requireTLSv1", "", B, 2, "", "false", 0, 0, false, "", "Требовать соединения TLS 1.0."_cp},
    {"openSSL.server", "requireTLSv1_1", "", B, 2, "", "false", 0, 0, false, "", "Требовать соединения TLS 1.1."_cp},
    {"openSSL.server", "requireTLSv1_2", "", B, 2, "", "false", 0, 0, false, "", "Требовать соединения TLS 1.2."_cp},
    {"openSSL.server", "requireTLSv1_3", "", B, 2, "", "false", 0, 0, false, "", "Требовать соединения TLS 1.3."_cp},
    {"openSSL.server", "privateKeyPassphraseHandler.name", "", T, 3, "", "KeyFileHandler", 0, 0, false, "",
     "Обработчик, который сообщает пароль закрытого ключа."_cp},
    {"openSSL.server", "privateKeyPassphraseHandler.options.password", "", T, 6, "", "", 0, 0, false, "",
     "Пароль закрытого ключа для этого обработчика; задаётся при установке."_cp},
    {"openSSL.server", "invalidCertificateHandler.name", "", T, 3, "", "RejectCertificateHandler", 0, 0, false, "",
     "Обработчик сертификата, не прошедшего проверку."_cp},
    {"openSSL.server", "extendedVerification", "", B, 2, "", "false", 0, 0, false, "",
     "Расширенная проверка имени узла другой стороны."_cp},
};

// The preambles the server also assembles from four numbered keys
// (Agrtxt1 to Agrtxt4) when the base key names no file.
bool HasNumberedParts(const Row& r) {
  // Seven of the nine preamble rows pass; the two sureties' texts, Bsurtx and Ssurtx, are left
  // out. The test goes by the row's own ini_key, so a row added to this section gets parts unless
  // it is named here, and it must then give an ini_key, from which the parts' keys are made. The 4
  // * 7 in BuildConfigSchema counts the rows that pass.
  return r.section == "Preambles" && r.ini_key != "Bsurtx" && r.ini_key != "Ssurtx";
}

// Part n (1 to 4) of the preamble of record base, a text after it.
CConfigParam NumberedPart(const CConfigParam& base, int n) {
  // Fields not set below, such as value, the bounds and isMain, keep what CConfigParam starts
  // with. In particular the base's file name is not inherited: a part holds text of its own, not a
  // path.
  CConfigParam p;
  p.section = base.section;
  p.name = base.name + std::to_string(n);
  // The number goes onto the name and the INI key alike: agr_pbl with Agrtxt gives agr_pbl1 with
  // Agrtxt1, up to agr_pbl4 with Agrtxt4. base.iniKey must be filled already, since the pass that
  // replaces empty keys runs later; with an empty one the part's key would be a bare "1".
  p.iniKey = base.iniKey + std::to_string(n);
  p.title = base.title + std::string(", часть "_cp) + std::to_string(n);
  p.type = kParamText;
  p.editor = kEditText;
  // The help names the base key, so the reader learns when the parts count: for Agrtxt1 it says
  // that the part is used if Agrtxt names no .txt file, and that the parts are joined with a
  // space.
  p.help = std::string("Часть "_cp) + std::to_string(n) + std::string(" текста, если "_cp) + base.iniKey +
           std::string(" не называет файл .txt (части соединяются через пробел)."_cp);
  return p;
}

}  // namespace

// Reads the value as a switch with three outcomes: unset, off and on. An empty value gives
// nullopt, not false, so a caller can tell a setting nobody has filled in from one that was turned
// off, and can put its own default there.
std::optional<bool> CConfigParam::BoolValue() const {
  if (value.empty()) return std::nullopt;
  // The comparison is exact, in letter case and in blanks. Only these five spellings mean off.
  for (const char* no : {"0", "False", "false", "No", "no"})
    if (value == no) return false;
  // Whatever is not empty and not in the list counts as on: "1" and "true", but also "2". The type
  // is not looked at, so the call on a text or integer setting follows the same rule.
  return true;
}

// Works in three passes whose order matters: first the records are made from the rows, then single
// records are changed, and at the end the whole list is numbered and its gaps are filled. The
// order of kRows becomes the order of the list, with a preamble's parts right behind it.
ConfigSchema BuildConfigSchema() {
  ConfigSchema schema;
  // Room for the rows and for four parts to each of the seven preambles that have them, 28
  // records. The number saves reallocation and nothing more: if it is too small, the list still
  // grows correctly.
  schema.reserve(std::size(kRows) + 4 * 7);
  for (const Row& r : kRows) {
    CConfigParam p;
    p.section = r.section;
    p.name = r.key;
    p.iniKey = r.ini_key;
    p.title = r.title;
    p.type = r.type;
    // The row calls it kind, the record editor; NumberedPart sets the same field to kEditText.
    p.editor = r.kind;
    p.value = r.value;
    p.isMain = r.main;
    p.help = r.help;
    // These rows leave the title empty in the table, so the key serves as title, and the shared
    // pointer to the POCO documentation goes behind each row's own help. Both depend on the exact
    // section name: a renamed section would lose its titles without any error.
    if (r.section == "openSSL.server") {
      p.title = r.key;
      p.help += kSslHelpTail;
    }
    p.minValue = r.min;
    p.maxValue = r.max;
    // May still be empty here. The last pass replaces an empty default with the value, so it
    // should not be relied on before that.
    p.defaultText = r.default_value;
    p.urlFormat = r.url_format;
    p.fileFilter = r.file_filter;
    // The record is moved out of p, so the code below reads it back from the list.
    schema.push_back(std::move(p));
    if (HasNumberedParts(r)) {
      // A copy, not a reference: push_back may move the list's storage, and a reference to back()
      // would then dangle while the later parts are being made. The reserve above makes that
      // unlikely, but its count is kept by hand.
      const CConfigParam base = schema.back();
      for (int n = 1; n <= 4; ++n) schema.push_back(NumberedPart(base, n));
    }
  }
  // Settings marked noWrite, written as section and key with a dot between. The key is the one
  // from the table's key column, not the INI key: mail_user, not "Mail User".
  for (const char* name : {"Config.installerTask", "Common.mail_user", "Common.mail_pwd", "Config.oneDB",
                           "Config.createDB", "Config.eraseDB", "Config.initNonEmptyDB"}) {
    const std::string_view full(name);
    // Splits at the first dot: "Common.mail_pwd" gives "Common" and "mail_pwd". A section that has
    // a dot in its own name cannot be listed this way, for "openSSL.server.cipherList" would be
    // looked up as section "openSSL" and found nowhere.
    const size_t dot = full.find('.');
    auto it = FindConfigParam(schema, std::string(full.substr(0, dot)), std::string(full.substr(dot + 1)));
    // A name that matches no record is passed over in silence, so after renaming a key in kRows
    // this list needs the same change, or the setting quietly loses its mark.
    if (it != schema.end()) it->noWrite = true;
  }
  // createDB stays in the list but is hidden and fixed to "false". It has to stay there for
  // lookups by name, which would otherwise get end(). It is also in the list above, so it carries
  // noWrite as well.
  if (auto it = FindConfigParam(schema, "Config", "createDB"); it != schema.end()) {
    it->hidden = true;
    // All three texts are set together so that whichever one is read gives the same answer. No
    // column of Row feeds connectionString, so for this record it is filled only here. The default
    // is no longer empty afterwards, and the pass below leaves it alone.
    it->connectionString = it->value = it->defaultText = "false";
  }
  int32_t order = 0;
  // Runs last because it has to see the numbered parts and the changes made above. order is the
  // record's place in the finished list, from 0 without gaps, so a row inserted into kRows shifts
  // the numbers of those behind it; they are no lasting identifiers.
  for (auto& p : schema) {
    p.order = order++;
    // From here on iniKey can be used without a test for empty, as CreateDefaultIniConfiguration
    // does. Keys given in the table, such as "TAV Email", are left as they are.
    if (p.iniKey.empty()) p.iniKey = p.name;
    // log_dir, with value "log" and no default, gets the default "log"; the url of sendParam keeps
    // its own default beside an empty value. Where both are empty, as for main_dsn, the default
    // stays empty.
    if (p.defaultText.empty()) p.defaultText = p.value;
  }
  return schema;
}

// The overload for callers that want to change the record found, as BuildConfigSchema does. It
// leaves the search to the const overload, so the rule for a match stands in one place.
ConfigSchema::iterator FindConfigParam(ConfigSchema& schema, const std::string& section, const std::string& key) {
  // The cast selects the const overload; without it this function would call itself without end.
  const auto found = FindConfigParam(static_cast<const ConfigSchema&>(schema), section, key);
  // A const_iterator does not convert back to an iterator, so the position is carried over as a
  // distance. A miss gives the full length and thus end(), and an empty list gives begin(), which
  // is the same as end().
  return schema.begin() + (found - schema.cbegin());
}

// Walks the list from the front and returns the first record whose section and name both match
// exactly. The name is the table's key, not the INI key: "Common" with "port" is found, "Common"
// with "Port" is not. The cost grows with the list, which matters little for a few lookups but
// would for one in a tight loop.
ConfigSchema::const_iterator FindConfigParam(const ConfigSchema& schema, const std::string& section,
                                             const std::string& key) {
  for (auto it = schema.begin(); it != schema.end(); ++it)
    if (it->section == section && it->name == key) return it;
  // A miss is no error here; the caller must compare with end() before using the result.
  return schema.end();
}

// Returns a new configuration object that holds each INI key of the schema with the text "?". The
// question mark stands in place of a value: neither the records' values nor their defaults are
// copied, so a reader of this object learns which keys exist, not what they are set to.
Poco::AutoPtr<Poco::Util::IniFileConfiguration> CreateDefaultIniConfiguration() {
  // A Poco object starts with one reference, which the AutoPtr takes over, so no release is needed
  // here and the caller's pointer keeps the object alive.
  Poco::AutoPtr<Poco::Util::IniFileConfiguration> config(new Poco::Util::IniFileConfiguration);
  // The temporary list lives until the loop ends. Keys go in without their section, and setting
  // one again replaces its entry, so a key name shared by two sections appears once.
  for (const auto& p : BuildConfigSchema()) config->setString(p.iniKey, "?");
  return config;
}
