/*
 * Runs the ncurses screens of the configuration tool: a scrolling progress pane, modal message
 * boxes and a full-screen parameter editor. Text from callers and from the editor model is CP1251
 * and is converted to UTF-8 for drawing; what the user types is converted back before it reaches a
 * row. Each screen is a loop that draws from current state, reads one key and acts on it. The pane
 * and the editor share one screen, so the editing_ flag keeps the pane from drawing while the
 * editor runs. Messages collect in lines_, which the destructor prints unless KeepRunning has let
 * the user close the pane.
 */
#include "config-tool/terminal_ui.h"

#include <langinfo.h>
#include <ncurses.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/text/cp1251.h"
#include "config-tool/odbc_sources.h"
#include "tav_version.h"

using namespace tav::literals;

namespace tav::config {
namespace {

// For CP1251 input only: text that is UTF-8 already, such as typed text or data source names, must
// not pass through here, or it would be converted twice.
std::string U(std::string_view cp1251) { return text::Cp1251ToUtf8(cp1251); }

// Number of characters of a UTF-8 text (each one column wide here).
size_t Columns(const std::string& s) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx, so only the first byte of each character counts:
  // "Да" is four bytes and gives 2.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The first width characters of s, padded with blanks to width.
std::string Fit(const std::string& s, int width) {
  if (width <= 0) return {};
  std::string out;
  size_t n = 0, i = 0;
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) {
      // The check is made at the first byte of the next character, so the last one kept still gets
      // all its continuation bytes.
      if (n == static_cast<size_t>(width)) break;
      ++n;
    }
    out += s[i];
  }
  // n counts characters, not bytes: "Да" fitted to 5 gets three blanks. The padding lets a shorter
  // text overwrite a longer one drawn before it.
  out.append(static_cast<size_t>(width) - n, ' ');
  return out;
}

// The tail of s that fits in width characters.
std::string Tail(const std::string& s, int width) {
  size_t n = Columns(s);
  size_t i = 0;
  while (n > static_cast<size_t>(width) && i < s.size()) {
    // One pass drops a whole character, its first byte and then the continuation bytes, so the
    // result never starts inside a character.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --n;
  }
  return s.substr(i);
}

// Splits on line feeds and drops carriage returns. Empty lines in the middle are kept, while a
// line feed at the very end adds no empty line. Tabs become four blanks, because Columns and Fit
// count a character as one column.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else if (c == '\t') {
      line += "    ";
    } else {
      line += c;
    }
  }
  // Keeps a last line that has no line feed.
  if (!line.empty()) out.push_back(line);
  return out;
}

std::string Utf8Of(wchar_t c) {
  std::string s;
  const uint32_t u = static_cast<uint32_t>(c);
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    // Two-byte form, as for Cyrillic: U+0414 gives 0xC0 | 0x10 = 0xD0 and 0x80 | 0x14 = 0x94.
    s += static_cast<char>(0xC0 | (u >> 6));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (u >> 12));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
  return s;
}

// Removes continuation bytes from the end up to and including the first byte of the last
// character, so Backspace takes off a whole letter. An empty string stays empty.
void PopLastChar(std::string& s) {
  while (!s.empty()) {
    const unsigned char c = static_cast<unsigned char>(s.back());
    s.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

// Writes exactly width columns. The padding carries attr as well, so a short or empty text still
// paints a full bar in reverse video.
void Put(int y, int x, const std::string& utf8, int width, attr_t attr = A_NORMAL) {
  attron(attr);
  mvaddstr(y, x, Fit(utf8, width).c_str());
  attroff(attr);
}

// A key: a character (is_key false) or a function key.
struct Key {
  bool is_key = false;
  wint_t code = 0;
  // False when get_wch returned ERR; the loops then draw or read again and ignore code.
  bool ok = false;
};

Key ReadKey() {
  wint_t ch = 0;
  const int r = get_wch(&ch);
  if (r == ERR) return {};
  // Function key codes and characters share one number range; only the return value KEY_CODE_YES
  // tells them apart, which is why is_key is checked along with code.
  return {r == KEY_CODE_YES, ch, true};
}

// Enter may come as a line feed, a carriage return or the keypad's own key code.
bool IsEnter(const Key& k) {
  return (!k.is_key && (k.code == '\n' || k.code == '\r')) || (k.is_key && k.code == KEY_ENTER);
}
bool IsEsc(const Key& k) { return !k.is_key && k.code == 27; }

}  // namespace

TerminalFrontend::TerminalFrontend() {
  // The screen speaks UTF-8: only the character type category is set, so
  // number formatting keeps the "C" locale.
  std::setlocale(LC_CTYPE, "");
  // If the user's locale is not UTF-8, this one replaces it. Both calls must come before initscr,
  // since ncurses takes its character handling from the locale in force.
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  initscr();
  cbreak();
  noecho();
  // Turns the escape sequences of arrows and function keys into single KEY_ codes, which the key
  // tests below rely on.
  keypad(stdscr, TRUE);
  // Esc is also the first byte of those sequences, so ncurses waits to see whether more follows;
  // 25 milliseconds keeps a lone Esc quick.
  set_escdelay(25);
  curs_set(0);
  DrawProgress("");
}

TerminalFrontend::~TerminalFrontend() {
  // Must come before the printing below, so that the lines land on the restored terminal and not
  // on the curses screen.
  endwin();
  // A run that ends without the user closing the progress pane (a
  // configure run done) leaves its messages on the terminal.
  if (closed_) return;
  for (const auto& line : lines_) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void TerminalFrontend::DrawProgress(const char* hint) {
  // While the editor is open its screen is left alone. Lines added meanwhile stay in lines_ and
  // show up when RunEditor draws the pane at its end.
  if (editing_) return;
  int h, w;
  getmaxyx(stdscr, h, w);
  erase();
  Put(0, 0, U("Конфигурация ТАВ"_cp), w, A_REVERSE);
  Put(1, 1, "TAV " + U("версия "_cp) + TAV_VERSION_TEXT4, w - 1);
  Put(2, 1, U("Программное обеспечение пользователя ТАВ: сервер участника, библиотеки и средства установки."_cp),
      w - 1);
  mvhline(3, 0, ACS_HLINE, w);
  // Four rows go to the heading and one to the hint. With h = 45 there are 40 rows, so of 100
  // lines those from index 60 on are shown, on screen rows 4 to 43.
  const int rows = std::max(0, h - 5);
  const size_t first = lines_.size() > static_cast<size_t>(rows) ? lines_.size() - rows : 0;
  for (size_t i = first; i < lines_.size(); ++i) Put(4 + static_cast<int>(i - first), 0, lines_[i], w);
  mvhline(h - 1, 0, ' ', w);
  Put(h - 1, 0, hint, w, A_REVERSE);
  refresh();
}

// Each call starts a new line in the pane, even if the text before it ended without a line feed.
void TerminalFrontend::Appended(const std::string& text) {
  for (auto& l : SplitLines(U(text))) lines_.push_back(std::move(l));
  if (lines_.size() > 5000) lines_.erase(lines_.begin(), lines_.begin() + 1000);
  DrawProgress("");
}

// Expects text and caption in UTF-8 already. Returns true for Enter on OK or on the yes choice,
// and false for Esc in both kinds of box. The box is drawn over the current screen and not
// removed, so the caller has to redraw.
bool TerminalFrontend::MessageBox(const std::string& text, const std::string& caption, Buttons which) {
  const std::vector<std::string> lines = SplitLines(text);
  // Yes is preselected: Enter alone agrees.
  bool yes = true;
  size_t top = 0;
  for (;;) {
    // The size is read on every pass, so the box is laid out anew after the terminal is resized.
    int h, w;
    getmaxyx(stdscr, h, w);
    size_t longest = Columns(caption) + 4;
    for (const auto& l : lines) longest = std::max(longest, Columns(l));
    const int bw = std::min<int>(w - 2, static_cast<int>(longest) + 4);
    // The box has four rows besides the text. With h = 12 and ten lines, 6 are visible, the box is
    // 10 high and the up and down keys scroll the rest. Lines wider than the box are cut, not
    // wrapped.
    const int visible = std::min<int>(static_cast<int>(lines.size()), std::max(1, h - 6));
    const int bh = visible + 4;
    const int y0 = std::max(0, (h - bh) / 2), x0 = std::max(0, (w - bw) / 2);
    for (int y = 0; y < bh; ++y) Put(y0 + y, x0, "", bw, A_REVERSE);
    Put(y0, x0, " " + caption + " ", bw, A_REVERSE | A_BOLD);
    for (int i = 0; i < visible && top + i < lines.size(); ++i)
      Put(y0 + 1 + i, x0 + 2, lines[top + i], bw - 4, A_REVERSE);
    std::string bar;
    if (which == Buttons::kOk)
      bar = "[ OK ]";
    else
      bar = std::string(yes ? "[>" : "[ ") + U("Да"_cp) + (yes ? "<]" : " ]") + "   " + (yes ? "[ " : "[>") +
            U("Нет"_cp) + (yes ? " ]" : "<]");
    Put(y0 + bh - 2, x0 + std::max(2, (bw - static_cast<int>(Columns(bar))) / 2), bar, static_cast<int>(Columns(bar)),
        A_REVERSE | A_BOLD);
    refresh();
    const Key k = ReadKey();
    if (!k.ok) continue;
    if (k.is_key && k.code == KEY_DOWN && top + visible < lines.size())
      ++top;
    else if (k.is_key && k.code == KEY_UP && top > 0)
      --top;
    else if (which == Buttons::kYesNo && k.is_key && (k.code == KEY_LEFT || k.code == KEY_RIGHT))
      yes = !yes;
    else if (which == Buttons::kYesNo && !k.is_key && k.code == '\t')
      yes = !yes;
    else if (which == Buttons::kYesNo && !k.is_key && (k.code == 'y' || k.code == 'Y'))
      return true;
    else if (which == Buttons::kYesNo && !k.is_key && (k.code == 'n' || k.code == 'N'))
      return false;
    else if (IsEnter(k))
      return which == Buttons::kOk || yes;
    else if (IsEsc(k))
      return false;
  }
}

bool TerminalFrontend::AskYesNo(const std::string& question) {
  const bool yes = MessageBox(U(question), U("Конфигурация ТАВ"_cp), Buttons::kYesNo);
  // Paints over the box; it does nothing while the editor is open, whose own loop redraws.
  DrawProgress("");
  return yes;
}

void TerminalFrontend::ShowUsage(const std::string& text) {
  MessageBox(U(text), U("Конфигурация ТАВ"_cp), Buttons::kOk);
  DrawProgress("");
}

void TerminalFrontend::ShowError(const std::string& text, const std::string& caption) {
  MessageBox(U(text), U(caption), Buttons::kOk);
  DrawProgress("");
}

void TerminalFrontend::ShowTranscript(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // Lines go straight into lines_ and the pane is drawn once at the end, instead of once a line as
  // through Appended. If the file cannot be opened, just the two rule lines appear.
  lines_.push_back("---- " + U(path));
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(U(line));
  }
  lines_.push_back("----");
  DrawProgress("");
}

// Called while work is in progress: throws away the keys pressed so far, so that an early Enter
// does not later close the pane in KeepRunning, and redraws the pane.
void TerminalFrontend::Pump() {
  timeout(0);
  wint_t ch;
  while (get_wch(&ch) != ERR) {
  }
  // Back to blocking reads. Without it ReadKey would return at once and the key loops would spin.
  timeout(-1);
  DrawProgress(U("Выполняется установка базы данных..."_cp).c_str());
}

void TerminalFrontend::KeepRunning() {
  // The user sees the messages here and closes them himself, so the destructor need not print them
  // again.
  closed_ = true;
  for (;;) {
    DrawProgress(U("Enter: закрыть"_cp).c_str());
    const Key k = ReadKey();
    if (k.ok && (IsEnter(k) || IsEsc(k) || (!k.is_key && k.code == 'q'))) return;
  }
}

// Edits text in place on one screen line. Returns true on Enter and false on Esc; after Esc text
// may hold half-made changes, so callers must not use it. With replace_first the first typed
// character replaces the old text, and a first Backspace clears it.
bool TerminalFrontend::LineEdit(int y, int x, int width, std::string& text, bool masked, bool replace_first) {
  curs_set(1);
  bool first = true;
  for (;;) {
    // One asterisk for each character, not each byte, so the cursor sits right after Cyrillic
    // input too.
    const std::string shown = masked ? std::string(Columns(text), '*') : text;
    // One column is kept free for the cursor: at width 10 a text of 15 characters shows its last
    // 9.
    const std::string tail = Tail(shown, width - 1);
    Put(y, x, tail, width, A_UNDERLINE);
    move(y, x + static_cast<int>(Columns(tail)));
    refresh();
    const Key k = ReadKey();
    if (!k.ok) continue;
    if (IsEnter(k)) break;
    if (IsEsc(k)) {
      curs_set(0);
      return false;
    }
    if ((k.is_key && k.code == KEY_BACKSPACE) || (!k.is_key && (k.code == 127 || k.code == 8))) {
      if (first && replace_first)
        text.clear();
      else
        PopLastChar(text);
    } else if (!k.is_key && k.code == 21) {  // Ctrl-U
      text.clear();
    } else if (!k.is_key && k.code >= 32) {
      if (first && replace_first) text.clear();
      text += Utf8Of(static_cast<wchar_t>(k.code));
    } else {
      // Keys that edit nothing, such as arrows, skip the line below, so the next character still
      // counts as the first.
      continue;
    }
    first = false;
  }
  curs_set(0);
  return true;
}

bool TerminalFrontend::PickDataSource(std::string& connection) {
  // Cleared up front so that every failure or cancel leaves it empty, which is what RunEditor
  // passes on without looking at the result.
  connection.clear();
  OdbcEnvironment env;
  const auto sources = env.DataSources();
  if (sources.empty()) {
    MessageBox(U("Источники данных ODBC не найдены."_cp), "ODBC", Buttons::kOk);
    return false;
  }
  size_t cur = 0;
  for (;;) {
    int h, w;
    getmaxyx(stdscr, h, w);
    erase();
    Put(0, 0, U("Выбор источника данных ODBC"_cp), w, A_REVERSE);
    const size_t rows = static_cast<size_t>(std::max(1, h - 3));
    // Derived from cur alone, with no scroll state to keep: with 42 rows and cur = 45, top is 4
    // and the selection is on the last row.
    const size_t top = cur >= rows ? cur - rows + 1 : 0;
    for (size_t i = top; i < sources.size() && i < top + rows; ++i)
      Put(1 + static_cast<int>(i - top), 0, " " + sources[i].first + "  " + sources[i].second, w,
          i == cur ? A_REVERSE : A_NORMAL);
    Put(h - 1, 0, U("Enter: выбрать  Esc: отмена"_cp), w, A_REVERSE);
    refresh();
    const Key k = ReadKey();
    if (!k.ok) continue;
    if (k.is_key && k.code == KEY_UP && cur > 0)
      --cur;
    else if (k.is_key && k.code == KEY_DOWN && cur + 1 < sources.size())
      ++cur;
    else if (IsEsc(k))
      return false;
    else if (IsEnter(k))
      break;
  }
  int h, w;
  getmaxyx(stdscr, h, w);
  std::string user, password;
  // Both prompts are 14 columns wide, the second through its padding, so the input fields start at
  // column 14. They are drawn over the lowest rows of the list.
  Put(h - 3, 0, U("Пользователь: "_cp), w);
  if (!LineEdit(h - 3, 14, w - 15, user, false, false)) return false;
  Put(h - 2, 0, U("Пароль:       "_cp), w);
  if (!LineEdit(h - 2, 14, w - 15, password, true, false)) return false;
  const std::string dsn = text::Utf8ToCp1251(sources[cur].first);
  const std::string u = text::Utf8ToCp1251(user), p = text::Utf8ToCp1251(password);
  std::string error;
  // An empty result means the connection failed; error then holds the reason for the message box.
  connection = env.CompleteConnection(MakeConnectionString(dsn, u, p), &error);
  if (connection.empty()) {
    MessageBox(U("Не удалось подключиться к источнику данных "_cp) + sources[cur].first + ":\n" + error, "ODBC",
               Buttons::kOk);
    return false;
  }
  // The login as typed comes first (the first occurrence of a key counts):
  // drivers may leave it out of the string they report or encode it there.
  connection = MakeConnectionString(dsn, u, p) + connection;
  return true;
}

EditorResult TerminalFrontend::RunEditor(EditorModel& model) {
  OdbcEnvironment env;
  // Without a valid ODBC environment the editor does not open, and the caller gets the same result
  // as for a cancel.
  if (!env.Valid()) return EditorResult::kCancel;
  editing_ = true;
  // One line of the list. index points into model.Groups() for a heading and into model.Rows() for
  // a parameter, so group must be checked before it is used.
  struct Item {
    bool group;
    size_t index;
  };
  std::vector<Item> items;
  // Flattens the groups into headings followed by their rows. It has to run again whenever the
  // model changes its groups, since items holds plain indexes.
  auto rebuild = [&] {
    items.clear();
    for (size_t g = 0; g < model.Groups().size(); ++g) {
      items.push_back({true, g});
      for (size_t r : model.Groups()[g].rows) items.push_back({false, r});
    }
  };
  rebuild();
  size_t cur = 0, top = 0;
  // Headings cannot be selected. If there is no row at all, cur ends up equal to items.size(),
  // which is why later uses check it first.
  auto first_row = [&] {
    cur = 0;
    while (cur < items.size() && items[cur].group) ++cur;
  };
  first_row();
  auto result = EditorResult::kOther;
  // In the order of the EditorFilter values, which are matched by number. These are plain UTF-8
  // literals and so go to the screen without U.
  const char* filters[] = {"Основные параметры", "Ещё не заполненные параметры", "Все параметры"};
  for (;;) {
    int h, w;
    getmaxyx(stdscr, h, w);
    const int name_w = std::max(10, w / 2);
    const int list_top = 3, desc_rows = 6;
    // Three rows above, the separator, six rows of description and the key line: with h = 45 the
    // list gets 34 rows, 3 to 36.
    const int list_rows = std::max(1, h - list_top - desc_rows - 2);
    if (cur < items.size()) {
      // Scrolls just far enough to show the selection: with 34 rows and cur = 40, top becomes 7.
      // It is done before the key is read, so cur - top below gives the right screen line.
      if (cur < top) top = cur;
      if (cur >= top + list_rows) top = cur - list_rows + 1;
    }
    erase();
    Put(0, 0, U("Конфигурация клиента ТАВ"_cp), w, A_REVERSE);
    std::string radio = U("Фильтры:"_cp);
    for (int f = 0; f < 3; ++f)
      radio += std::string("  (") + (static_cast<int>(model.Filter()) == f ? "*" : " ") + ") " + std::to_string(f + 1) +
               " " + filters[f];
    Put(1, 0, radio, w);
    // A name is cut one column short of the value, so a long one never runs into it.
    Put(2, 0, Fit(U("Параметр конфигурации"_cp), name_w - 1) + " " + U("Значение"_cp), w, A_BOLD | A_UNDERLINE);
    for (int i = 0; i < list_rows && top + i < items.size(); ++i) {
      const Item& it = items[top + i];
      const attr_t sel = top + i == cur ? A_REVERSE : A_NORMAL;
      if (it.group) {
        Put(list_top + i, 0, "[-] " + U(model.Groups()[it.index].section), w, A_BOLD | sel);
        continue;
      }
      const GridRow& row = model.Rows()[it.index];
      std::string name = "    ";
      // A check box shows its state once, in its box before the name.
      const bool box = row.kind == RowKind::kCheckBox;
      if (box) name += row.value.flag ? "[V] " : "[ ] ";
      name += U(row.name);
      Put(list_top + i, 0, Fit(name, name_w - 1) + " " + (box ? std::string() : U(row.FormatProperty())), w, sel);
    }
    const int desc_top = h - desc_rows - 1;
    mvhline(desc_top - 1, 0, ACS_HLINE, w);
    if (cur < items.size() && !items[cur].group) {
      const auto desc = SplitLines(U(model.Rows()[items[cur].index].description));
      int y = 0;
      // Wraps the description at w characters without regard to words. y runs on across all lines,
      // so no more than six rows are used; an empty line takes none.
      for (const auto& line : desc)
        for (size_t p = 0; p < line.size() && y < desc_rows; ++y) {
          const std::string chunk = Fit(line.substr(p), w);
          Put(desc_top + y, 0, chunk, w);
          // Advance by the bytes of w characters.
          size_t n = 0, q = p;
          // p is a byte offset, so w cannot simply be added to it. At w = 120 a line of 200
          // Cyrillic letters moves p by 240 bytes, and the second row shows the other 80.
          while (q < line.size() && n < static_cast<size_t>(w)) {
            ++q;
            while (q < line.size() && (static_cast<unsigned char>(line[q]) & 0xC0) == 0x80) ++q;
            ++n;
          }
          p = q;
        }
    }
    Put(h - 1, 0, U("Enter: изменить  Пробел: флажок  F4: выбор  1-3: фильтр  F10: OK  Esc: отмена"_cp), w, A_REVERSE);
    refresh();

    const Key k = ReadKey();
    if (!k.ok) continue;
    // Moves by parameter rows and steps over headings: with a heading at index 3, one step down
    // from 2 lands on 4. It stops at the first or last row, so End can simply ask for items.size()
    // steps.
    auto move_to = [&](long delta) {
      long c = static_cast<long>(cur);
      const long n = static_cast<long>(items.size());
      for (long step = 0; step < std::labs(delta); ++step) {
        long next = c + (delta > 0 ? 1 : -1);
        while (next >= 0 && next < n && items[next].group) next += delta > 0 ? 1 : -1;
        if (next < 0 || next >= n) break;
        c = next;
      }
      cur = static_cast<size_t>(c);
    };
    if (k.is_key && k.code == KEY_UP)
      move_to(-1);
    else if (k.is_key && k.code == KEY_DOWN)
      move_to(1);
    else if (k.is_key && k.code == KEY_PPAGE)
      move_to(-list_rows);
    else if (k.is_key && k.code == KEY_NPAGE)
      move_to(list_rows);
    else if (k.is_key && k.code == KEY_HOME)
      first_row();
    else if (k.is_key && k.code == KEY_END)
      move_to(static_cast<long>(items.size()));
    else if (!k.is_key && k.code >= '1' && k.code <= '3') {
      // Keys 1 to 3 become filter values 0 to 2. Afterwards the old indexes and the scroll
      // position mean nothing, so the list is rebuilt and the selection starts over.
      model.OnFilterChanged(static_cast<EditorFilter>(k.code - '1'));
      rebuild();
      first_row();
      top = 0;
    } else if (k.is_key && k.code == KEY_F(10)) {
      // When the model refuses, the message is shown and the loop goes on with everything entered
      // so far.
      if (model.OnOK()) {
        result = EditorResult::kOk;
        break;
      }
      MessageBox(U(EditorModel::MissingMainText()), U("Конфигурация клиента ТАВ"_cp), Buttons::kOk);
    } else if (IsEsc(k)) {
      if (MessageBox(U(EditorModel::CancelQuestion()), U("Конфигурация клиента ТАВ"_cp), Buttons::kYesNo)) {
        result = EditorResult::kCancel;
        break;
      }
    } else if (cur < items.size() && !items[cur].group) {
      const size_t ri = items[cur].index;
      GridRow& row = model.Rows()[ri];
      const int y = list_top + static_cast<int>(cur - top);
      const bool space = !k.is_key && k.code == ' ';
      const bool button = k.is_key && k.code == KEY_F(4) && row.HasButton();
      if (row.kind == RowKind::kCheckBox && (space || IsEnter(k))) {
        // Enter is passed to the row as a blank, so both keys act alike.
        row.PushChar(' ');
      } else if (row.kind == RowKind::kYesNo && IsEnter(k)) {
        row.OnEdit();
        // A local copy: Esc leaves the row's choice as it was, and only Enter hands the new one
        // over.
        bool choice = row.value.flag;
        for (;;) {
          Put(y, name_w,
              std::string(choice ? "[>" : "[ ") + U("Да"_cp) + (choice ? "<] [ " : " ] [>") + U("Нет"_cp) +
                  (choice ? " ]" : "<]"),
              w - name_w, A_UNDERLINE);
          refresh();
          const Key c = ReadKey();
          if (!c.ok) continue;
          if (IsEsc(c)) break;
          if (IsEnter(c)) {
            row.Choose(choice);
            break;
          }
          if ((c.is_key && (c.code == KEY_LEFT || c.code == KEY_RIGHT || c.code == KEY_UP || c.code == KEY_DOWN)) ||
              (!c.is_key && c.code == ' '))
            choice = !choice;
        }
      } else if (row.kind == RowKind::kSlider && IsEnter(k)) {
        row.OnEdit();
        row.MoveSlider(static_cast<int32_t>(row.value.number));
        for (;;) {
          const int bar = std::max(5, w - name_w - 12);
          // Guards the division below when the bounds are equal or reversed.
          const double span = row.upper > row.lower ? row.upper - row.lower : 1;
          // Scales the value to a cell from 0 to bar - 1. With bounds 0 and 10, the value 5 and 41
          // cells, the mark is in cell 20.
          const int pos = static_cast<int>((row.value.number - row.lower) / span * (bar - 1));
          std::string s = "[";
          for (int i = 0; i < bar; ++i) s += i == pos ? "|" : "-";
          s += "] " + std::to_string(row.value.number);
          Put(y, name_w, s, w - name_w, A_UNDERLINE);
          refresh();
          const Key c = ReadKey();
          if (!c.ok) continue;
          const int32_t v = static_cast<int32_t>(row.value.number);
          // Page keys move by a tenth of the range, but by at least 1: for a range of 5 the
          // division gives 0.
          const int32_t big = std::max<int32_t>(1, (row.upper - row.lower) / 10);
          if (IsEnter(c)) {
            std::string ignored;
            // The number is already in the row through MoveSlider, so no text is passed and the
            // message is dropped.
            row.CommitEdit("", &ignored);
            break;
          }
          if (IsEsc(c)) break;
          if (c.is_key && c.code == KEY_LEFT)
            row.MoveSlider(v - 1);
          else if (c.is_key && c.code == KEY_RIGHT)
            row.MoveSlider(v + 1);
          else if (c.is_key && c.code == KEY_PPAGE)
            row.MoveSlider(v - big);
          else if (c.is_key && c.code == KEY_NPAGE)
            row.MoveSlider(v + big);
          else if (c.is_key && c.code == KEY_HOME)
            row.MoveSlider(row.lower);
          else if (c.is_key && c.code == KEY_END)
            row.MoveSlider(row.upper);
        }
      } else if ((row.kind == RowKind::kFileUrl && (IsEnter(k) || button)) || (row.kind == RowKind::kFile && button)) {
        // Enter opens this for a URL row, while a plain file row comes here through F4 only; its
        // Enter goes to the general text editing below.
        std::string path = U(row.value.text);
        Put(h - 1, 0, U("Файл: путь и Enter, Esc: отмена"_cp), w, A_REVERSE);
        if (LineEdit(y, name_w, w - name_w, path, false, false)) {
          const std::string chosen = text::Utf8ToCp1251(path);
          row.OnClickButton(&chosen);
        } else {
          // A null pointer tells the row that no file was chosen, as opposed to an empty path.
          row.OnClickButton(nullptr);
        }
      } else if (row.kind == RowKind::kDataSource && button) {
        std::string connection;
        // The result can be ignored: connection is empty after a failure or a cancel.
        PickDataSource(connection);
        model.TakeConnection(ri, connection);
        if (model.TakeRefill()) {
          const size_t record = row.record;
          rebuild();
          for (size_t i = 0; i < items.size(); ++i)
            if (!items[i].group && model.Rows()[items[i].index].record == record) cur = i;
        }
      } else if (IsEnter(k) && row.kind != RowKind::kCheckBox) {
        std::string text = U(row.OnEdit());
        if (row.kind == RowKind::kFile) text = U(row.value.text);
        const bool masked = row.kind == RowKind::kPassword;
        // Repeats until the row accepts the text or Esc is pressed. A refused text stays in the
        // field to be corrected: 70000 for a port bounded by 1 and 65535 brings up the message,
        // then the same line again.
        for (;;) {
          // A password is shown as asterisks and cannot be read, so typing replaces the old one
          // instead of adding to it.
          if (!LineEdit(y, name_w, w - name_w, text, masked, masked)) break;
          std::string message;
          if (row.CommitEdit(text::Utf8ToCp1251(text), &message)) break;
          if (message.empty())
            beep();
          else
            MessageBox(U(message), U("Конфигурация клиента ТАВ"_cp), Buttons::kOk);
        }
      }
    }
  }
  // Must be reset before the next call, which otherwise returns without drawing and leaves the
  // editor on the screen.
  editing_ = false;
  DrawProgress("");
  return result;
}

}  // namespace tav::config
