/*
 * Builds the exception of the XML library: a numbered code is turned into its cp1251 text, and the
 * two codes whose text is a pattern also get the line and position filled in. The other
 * constructor takes ready text and stores code 0.
 */
#include "common/xml/dom_exception.h"

#include <cstdio>

#include "common/text/cp1251.h"

namespace xml_dom {

using namespace tav::literals;

std::string_view DomErrorText(int code) {
  switch (code) {
    case 1:
      return "Неверный индекс"_cp;
    case 2:
      return "Неверная длина строки"_cp;
    case 3:
      return "Попытка вставить узел в недопустимое место"_cp;
    case 4:
      return "Попытка вставить узел принадлежащий другому документу"_cp;
    case 5:
      return "Неверный символ"_cp;
    case 6:
      return "Попытка вставить CDATA в узел, который не допускает этого"_cp;
    case 7:
      return "Модификация не допустима"_cp;
    case 8:
      return "Узел не найден"_cp;
    case 9:
      return "Не поддерживаемый объект или операйия"_cp;
    case 10:
      return "Атрибут уже используется"_cp;
    case 501:
      return "Недостаточно памяти"_cp;
    case 601:
      return "В XML документе обнаружен неверный токен (строка:%d, позиция:%d)"_cp;
    case 602:
      return "Неожиданный конец XML документа"_cp;
    case 701:
      return "Синтаксическая ошибка в XML документе (строка:%d, позиция:%d)"_cp;
    case 1001:
      return "Переполнение буфера памяти"_cp;
    case 1002:
      return "Ошибка иерархии"_cp;
    // A code outside the table gives an empty text, so its exception carries the number with an
    // empty message.
    default:
      return {};
  }
}

DOMException::DOMException(int code, int line, int position)
    : code_(static_cast<uint16_t>(code)), line_(line), position_(position) {
  std::string_view text = DomErrorText(code);
  if (code == kDomBadToken || code == kDomSyntaxError) {
    // The pattern is one of ours and its views are NUL-terminated.
    char formatted[120];
    // The longer pattern has 64 characters; with two ints of up to 11 characters it needs 82
    // bytes, so 120 leaves room for the NUL.
    std::snprintf(formatted, sizeof formatted, text.data(), line, position);
    message_ = formatted;
  } else {
    message_ = text;
  }
}

DOMException::DOMException(const char* text) : eutil::CException(text), code_(0) {}

}  // namespace xml_dom
