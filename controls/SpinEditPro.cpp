// SPDX-License-Identifier: MIT
#include "SpinEditPro.h"

#include "SystemBeep.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QPushButton>

#include <cmath>
#include <limits>

namespace {

constexpr char16_t kEnterChar = 13;
constexpr char16_t kEscapeChar = 27;

// Focus that comes back from a popup or with the window's activation is not the user
// entering or leaving the field.
bool MovesBetweenControls(Qt::FocusReason reason) {
    return reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason;
}

// With Ctrl, Alt or Meta a key is a command (Ctrl+V, Alt+1), not the character it may
// carry; a control character (Ctrl+V as 0x16) still counts as typed.
bool IsCommandKey(const QKeyEvent& event) {
    if (!(event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    const QString text = event.text();
    return !text.isEmpty() && !(text.size() == 1 && text.front().unicode() < 32);
}

// The character a key types, as the edit would see it; a null character for keys that
// type none (arrows, Delete, function keys).
QChar TypedChar(const QKeyEvent& event) {
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QChar(kEnterChar);
    case Qt::Key_Escape:
        return QChar(kEscapeChar);
    default:
        break;
    }
    const QString text = event.text();
    if (text.size() != 1)
        return QChar();
    const QChar c = text.front();
    return (c.unicode() < 32 || c.isPrint()) ? c : QChar();
}

// The edit's own menu names these actions in newer Qt versions; older ones are known by
// their (translated) captions.
bool IsCutOrPasteAction(const QAction& action) {
    if (action.objectName() == u"edit-cut" || action.objectName() == u"edit-paste")
        return true;
    const QString caption = action.text().section(u'\t', 0, 0);
    return !caption.isEmpty() &&
           (caption == QLineEdit::tr("Cu&t") || caption == QLineEdit::tr("&Paste"));
}

} // namespace

TSpinEditPro::TSpinEditPro(QWidget* parent) : QLineEdit(parent) {
    setText(QStringLiteral("0"));
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (!FSuppressChange)
            DoChange();
    });
    ApplyAlignment();
    BuildButtons();
    LayoutButtons();
    UpdateTextArea();
}

TSpinEditPro::~TSpinEditPro() {
    FDestroying = true;
    FSuppressChange = true;
    DiscardButtons();
}

void TSpinEditPro::SetAlignment(TAlignment value) {
    if (value == FAlignment)
        return;
    FAlignment = value;
    ApplyAlignment();
    UpdateTextArea();
}

void TSpinEditPro::SetArrowKeys(bool value) {
    FArrowKeys = value;
    LayoutButtons();
}

void TSpinEditPro::SetDecimal(std::uint8_t value) {
    if (value == FDecimal)
        return;
    FDecimal = value;
    SetValue(Value());
}

void TSpinEditPro::SetValueType(TValueType value) {
    if (value == FValueType)
        return;
    FValueType = value;
    SetValue(Value());
    if (value == vtInteger || value == vtHex) {
        FIncrement = RoundHalfEven(FIncrement);
        if (FIncrement == 0)
            FIncrement = 1;
    }
}

QChar TSpinEditPro::DecimalSeparator() const {
    const QString point = locale().decimalPoint();
    return point.size() == 1 ? point.front() : QChar(u'.');
}

long double TSpinEditPro::Value() const {
    if (const auto value = ReadSpinText(text(), FValueType, DecimalSeparator()))
        return *value;
    return FValueType == vtFloat ? FMinValue : std::trunc(FMinValue);
}

void TSpinEditPro::SetValue(long double value) {
    const QString newText =
        WriteSpinText(ClampValue(value), FValueType, FDecimal, DecimalSeparator());
    if (newText != text())
        setText(newText);
}

std::int32_t TSpinEditPro::AsInteger() const {
    // Beyond the 32-bit range (only a vtFloat text gets there) the nearest end is read.
    const long double value = std::trunc(Value());
    if (std::isnan(value))
        return 0;
    if (value <= std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (value >= std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

void TSpinEditPro::SetAsInteger(std::int32_t value) { SetValue(value); }

long double TSpinEditPro::ClampValue(long double value) const {
    return ClampSpinValue(value, FMinValue, FMaxValue);
}

bool TSpinEditPro::AcceptsChar(QChar c) const {
    const char16_t code = c.unicode();
    if (code < 32 || (code >= u'0' && code <= u'9') || code == u'+' || code == u'-')
        return true;
    switch (FValueType) {
    case vtFloat: {
        const QString current = text();
        if (c == DecimalSeparator() && !current.contains(c))
            return true;
        return (code == u'E' || code == u'e') && !current.toUpper().contains(u'E');
    }
    case vtHex:
        return (code >= u'A' && code <= u'F') || (code >= u'a' && code <= u'f');
    case vtInteger:
        break;
    }
    return false;
}

void TSpinEditPro::StepUp(QObject* /*sender*/) {
    if (isReadOnly()) {
        SystemBeep();
        return;
    }
    Step(FIncrement);
    DoTopClick();
}

void TSpinEditPro::StepDown(QObject* /*sender*/) {
    if (isReadOnly()) {
        SystemBeep();
        return;
    }
    Step(-FIncrement);
    DoBottomClick();
}

void TSpinEditPro::Step(long double delta) {
    const bool suppressed = FSuppressChange;
    FSuppressChange = true;
    const QString before = text();
    try {
        SetValue(Value() + delta);
    } catch (...) {
        FSuppressChange = suppressed;
        throw;
    }
    FSuppressChange = suppressed;
    if (QString::compare(text(), before, Qt::CaseInsensitive) != 0) {
        setModified(true);
        DoChange();
    }
}

void TSpinEditPro::DoTopClick() {
    if (OnTopClick)
        OnTopClick(this);
}

void TSpinEditPro::DoBottomClick() {
    if (OnBottomClick)
        OnBottomClick(this);
}

void TSpinEditPro::DoChange() {
    if (OnChange)
        OnChange(this);
}

bool TSpinEditPro::ClipboardEditAllowed() const { return FEditorEnabled && !isReadOnly(); }

void TSpinEditPro::keyPressEvent(QKeyEvent* event) {
    // Key-down stage: the handler first, then the arrow keys and the clipboard commands.
    int key = event->key();
    if (OnKeyDown) {
        OnKeyDown(this, key, event->modifiers());
        if (key == 0) {
            event->accept();
            return;
        }
    }
    if (FArrowKeys && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        event->accept(); // the caret does not move
        if (key == Qt::Key_Up)
            StepUp(this);
        else
            StepDown(this);
        return;
    }
    if ((event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Paste)) &&
        !ClipboardEditAllowed()) {
        event->accept(); // refused without a sound
        return;
    }
    if (IsCommandKey(*event)) {
        // The command without its text, so that no character enters unfiltered.
        QKeyEvent command(event->type(), event->key(), event->modifiers(), QString(),
                          event->isAutoRepeat(), static_cast<quint16>(event->count()));
        QLineEdit::keyPressEvent(&command);
        event->setAccepted(command.isAccepted());
        return;
    }

    // Character stage.
    if (event->text().size() > 1) {
        TypeCharacters(*event);
        return;
    }
    const QChar typed = TypedChar(*event);
    if (typed.isNull()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    QChar c = typed;
    if (!FilterTypedChar(c)) {
        event->accept();
        return;
    }
    if (c.unicode() == kEnterChar) {
        // Handed to the window; the field never takes a line break.
        event->accept();
        PressDefaultButton();
        return;
    }
    if (c.unicode() == kEscapeChar) {
        // Goes on to the edit, which leaves it to the window (a dialog's cancel).
        QKeyEvent escape(event->type(), Qt::Key_Escape, event->modifiers(), QString(c));
        QLineEdit::keyPressEvent(&escape);
        event->setAccepted(escape.isAccepted());
        return;
    }
    if (c == typed) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    QKeyEvent changed(event->type(), Qt::Key_unknown, event->modifiers(), QString(c));
    QLineEdit::keyPressEvent(&changed);
    event->accept();
}

void TSpinEditPro::TypeCharacters(QKeyEvent& event) {
    // Several characters from one key (a compose sequence): each one is filtered.
    QString accepted;
    const QString text = event.text();
    for (QChar c : text)
        if (FilterTypedChar(c) && c.unicode() >= 32)
            accepted += c;
    event.accept();
    if (!accepted.isEmpty()) {
        QKeyEvent filtered(event.type(), Qt::Key_unknown, event.modifiers(), accepted);
        QLineEdit::keyPressEvent(&filtered);
    }
}

bool TSpinEditPro::FilterTypedChar(QChar& c) {
    if (!AcceptsChar(c)) {
        SystemBeep();
        return false;
    }
    if (OnKeyPress)
        OnKeyPress(this, c);
    return !c.isNull();
}

void TSpinEditPro::PressDefaultButton() {
    // As a dialog does: the first visible default button of the window, if enabled.
    QWidget* const topLevel = window();
    const auto buttons = topLevel->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        if (button->window() != topLevel || !button->isDefault() || !button->isVisible())
            continue;
        if (button->isEnabled())
            button->click();
        return;
    }
}

void TSpinEditPro::inputMethodEvent(QInputMethodEvent* event) {
    // Text committed by an input method is typed text too.
    const QString commit = event->commitString();
    if (commit.isEmpty()) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    QString accepted;
    for (QChar c : commit)
        if (FilterTypedChar(c) && c.unicode() >= 32)
            accepted += c;
    QInputMethodEvent filtered(event->preeditString(), event->attributes());
    filtered.setCommitString(accepted, event->replacementStart(), event->replacementLength());
    QLineEdit::inputMethodEvent(&filtered);
}

void TSpinEditPro::focusInEvent(QFocusEvent* event) {
    const bool entering = MovesBetweenControls(event->reason());
    if (entering && FAutoSelect && event->reason() != Qt::MouseFocusReason)
        selectAll();
    QLineEdit::focusInEvent(event);
    if (entering && OnEnter)
        OnEnter(this);
}

void TSpinEditPro::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (!MovesBetweenControls(event->reason()))
        return;
    if (OnExit)
        OnExit(this);
    // A text within the limits stays exactly as typed ("+30", "007").
    const long double value = Value();
    const long double clamped = ClampValue(value);
    if (clamped != value && !std::isnan(value))
        SetValue(value);
}

void TSpinEditPro::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    if (!ClipboardEditAllowed()) {
        const auto actions = menu->actions();
        for (QAction* action : actions)
            if (IsCutOrPasteAction(*action))
                action->setEnabled(false);
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TSpinEditPro::mouseReleaseEvent(QMouseEvent* event) {
    // The middle button pastes the X11 selection: a paste like any other.
    if (event->button() == Qt::MiddleButton && !ClipboardEditAllowed()) {
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void TSpinEditPro::dragEnterEvent(QDragEnterEvent* event) {
    // Dropped text would enter unfiltered, like a paste.
    if (!ClipboardEditAllowed()) {
        event->ignore();
        return;
    }
    QLineEdit::dragEnterEvent(event);
}

void TSpinEditPro::dropEvent(QDropEvent* event) {
    if (!ClipboardEditAllowed()) {
        event->ignore();
        return;
    }
    QLineEdit::dropEvent(event);
}
