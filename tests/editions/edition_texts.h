// What the checks of the two editions share: the places of a text (its
// printf and template conversions, in order) and the test whether a text
// shown by a window comes from a text table.
#pragma once

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QString>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <QWidget>

namespace editions_test {

// The conversions of a text in order ("%s", "%ls", "%d", "%X", "%%" ...).
inline std::vector<std::wstring> Places(const std::wstring& text) {
  static const std::wregex place(L"%[-+ #0]*[0-9]*(\\.[0-9]+)?(hh|h|ll|l|z)?[a-zA-Z%]");
  std::vector<std::wstring> places;
  for (std::wsregex_iterator it(text.begin(), text.end(), place), end; it != end; ++it) places.push_back(it->str());
  return places;
}

// The text without its conversions.
inline std::wstring WithoutPlaces(const std::wstring& text) {
  static const std::wregex place(L"%[-+ #0]*[0-9]*(\\.[0-9]+)?(hh|h|ll|l|z)?[a-zA-Z%]");
  return std::regex_replace(text, place, L"");
}

// Whether a shown text is one of the table's texts, a place standing for any
// text and line ends compared without their CRs.
class TableTexts {
 public:
  void Add(std::wstring text) {
    std::erase(text, L'\r');
    if (text.empty()) return;
    static const std::wregex place(L"%[-+ #0]*[0-9]*(\\.[0-9]+)?(hh|h|ll|l|z)?[a-zA-Z]");
    static const std::wregex special(L"[.^$|()\\[\\]{}*+?\\\\]");
    std::wstring escaped = std::regex_replace(text, special, L"\\$&");
    // The conversions were escaped with the rest; they become "any text".
    const std::wstring pattern = std::regex_replace(escaped, place, L"\x01");
    std::wstring any;
    for (wchar_t c : pattern) any += c == L'\x01' ? std::wstring(L"[\\s\\S]*") : std::wstring(1, c);
    patterns_.emplace_back(any);
    // A label ending in a blank is followed by a name ("Profile: main").
    if (text.back() == L' ') patterns_.emplace_back(any + L"[\\s\\S]+");
  }
  bool Holds(const QString& shown) const {
    std::wstring text = shown.toStdWString();
    std::erase(text, L'\r');
    for (const std::wregex& pattern : patterns_) {
      if (std::regex_match(text, pattern)) return true;
    }
    return false;
  }

 private:
  std::vector<std::wregex> patterns_;
};

// The words a window shows of its own: its title, the texts and tooltips of
// its buttons, its labels, group titles, menus and actions, list headings and
// tab titles (not the data in lists, fields and drop-downs). Texts without a
// letter are left out.
inline std::vector<QString> ShownTexts(QWidget& window) {
  std::vector<QString> texts{window.windowTitle()};
  for (auto* button : window.findChildren<QAbstractButton*>()) texts.insert(texts.end(), {button->text(), button->toolTip()});
  for (auto* label : window.findChildren<QLabel*>()) texts.push_back(label->text());
  for (auto* group : window.findChildren<QGroupBox*>()) texts.push_back(group->title());
  for (auto* menu : window.findChildren<QMenu*>()) texts.push_back(menu->title());
  for (auto* action : window.findChildren<QAction*>()) texts.push_back(action->text());
  auto headings = [&texts](const QAbstractItemView* list) {
    const QAbstractItemModel* rows = list->model();
    for (int column = 0; column < rows->columnCount(); ++column)
      texts.push_back(rows->headerData(column, Qt::Horizontal).toString());
  };
  for (auto* list : window.findChildren<QTreeView*>()) headings(list);
  for (auto* list : window.findChildren<QTableView*>()) headings(list);
  for (auto* tabs : window.findChildren<QTabWidget*>()) {
    for (int tab = 0; tab < tabs->count(); ++tab) texts.push_back(tabs->tabText(tab));
  }
  std::erase_if(texts, [](const QString& text) {
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
  });
  return texts;
}

// The visible labels and buttons of a window whose text needs more width
// than they have: cut texts.
inline std::vector<QString> CutTexts(QWidget& window) {
  std::vector<QString> cut;
  for (auto* label : window.findChildren<QLabel*>()) {
    if (label->isVisible() && !label->wordWrap() && !label->text().isEmpty() &&
        label->sizeHint().width() > label->width())
      cut.push_back(label->text());
  }
  for (auto* button : window.findChildren<QAbstractButton*>()) {
    if (button->isVisible() && !button->text().isEmpty() && button->sizeHint().width() > button->width())
      cut.push_back(button->text());
  }
  return cut;
}

}  // namespace editions_test
