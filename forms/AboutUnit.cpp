// SPDX-License-Identifier: MIT
#include "AboutUnit.h"

#include "FormFont.h"
#include "HopwardenVersion.h"
#include "ProgramIcon.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <sys/sysinfo.h>

namespace {

// The layout's sizes, in pixels at 96 dots per inch.
constexpr int kClientWidth = 292;
constexpr int kClientHeight = 123;
constexpr int kMemoryRightEdge = 285;
constexpr int kIconSize = 32;

QLabel* NewLabel(QWidget* parent, const QString& text, const QPoint& position) {
    auto* label = new QLabel(text, parent);
    label->move(position);
    label->adjustSize();
    return label;
}

} // namespace

std::uint64_t GetMemoryInfo(int selector) {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0)
        return 0;
    const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
    switch (selector) {
    case 1:
        return std::uint64_t{info.totalram} * unit;
    case 2:
        return std::uint64_t{info.freeram} * unit;
    case 3:
        return std::uint64_t{info.totalswap} * unit;
    default:
        return 0;
    }
}

QString MemoryText(std::uint64_t bytes, const QLocale& locale) {
    // Hundredths of a kilobyte, rounded half up, in exact integer arithmetic: no binary
    // fraction can tip a figure such as x.005 the wrong way.
    // Split first so that no product overflows 64 bits.
    const std::uint64_t hundredths = bytes / 1024 * 100 + (bytes % 1024 * 100 + 512) / 1024;
    const std::uint64_t whole = hundredths / 100;
    const auto fraction = static_cast<unsigned>(hundredths % 100);

    const QString digits = QString::number(whole);
    QString text;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += locale.groupSeparator();
        text += digits.at(i);
    }
    if (fraction != 0) {
        text += locale.decimalPoint();
        text += QChar(u'0' + fraction / 10);
        if (fraction % 10 != 0)
            text += QChar(u'0' + fraction % 10);
    }
    return text + QStringLiteral(" KB");
}

QPoint AboutBoxPosition(const QRect& ownerFrame, const QSize& boxFrame) {
    const int left = ownerFrame.left() + (ownerFrame.width() - boxFrame.width()) / 2;
    const int top = ownerFrame.top() + (ownerFrame.height() - boxFrame.height()) / 2;
    return QPoint(std::max(left, 0), std::max(top, 0));
}

TAboutForm::TAboutForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint),
      FOwner(owner) {
    CreateControls();
    FormCreate();
}

void TAboutForm::CreateControls() {
    setWindowTitle(QStringLiteral(" About"));
    setFixedSize(kClientWidth, kClientHeight);
    QFont font = FOwner != nullptr ? FOwner->font() : QApplication::font();
    font.setPixelSize(kFormFontPixelSize);
    setFont(font);

    // First in the tab order, so the OK button has the focus when the box opens.
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setGeometry(210, 95, 75, 25);
    Button1->setDefault(true);
    Button1->setAutoDefault(true);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    Label1 = NewLabel(this,
                      QStringLiteral("Hopwarden v") + QLatin1StringView(kHopwardenVersion) +
                          QStringLiteral(" - [08.20.2009]"),
                      QPoint(64, 8));
    lblCopyright =
        new QLabel(QStringLiteral("Copyright \u00A9 2026 The Hopwarden developers"), this);
    lblCopyright->setWordWrap(true);
    lblCopyright->setGeometry(64, 25, kMemoryRightEdge - 64, 28);
    lblCopyright->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // An etched frame: outer bevel lowered, inner bevel raised.
    Panel1 = new QFrame(this);
    Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setMidLineWidth(0);
    Panel1->setGeometry(7, 7, 50, 42);
    Image1 = new QLabel(Panel1);
    Image1->setPixmap(ProgramIconPixmap(kIconSize));
    Image1->move(9, 5);
    Image1->adjustSize();

    // A lowered bevel, seen as a dividing line.
    Bevel1 = new QFrame(this);
    Bevel1->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    Bevel1->setGeometry(5, 88, 282, 2);

    Label7 = NewLabel(this, QStringLiteral("Memory Available to Linux:"), QPoint(9, 72));
    lblMemory = new QLabel(QStringLiteral("memory"), this);
    lblMemory->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblMemory->setGeometry(kMemoryRightEdge - 36, 72, 36, 13);
    // Tied to its label, so that a screen reader says what the figure is.
    Label7->setBuddy(lblMemory);
}

void TAboutForm::FormCreate() {
    lblMemory->setText(MemoryText(GetMemoryInfo(1), QLocale()));
    lblMemory->setAccessibleName(Label7->text() + u' ' + lblMemory->text());
    // Sized to its text with its right edge kept: a longer figure grows to the left.
    lblMemory->adjustSize();
    lblMemory->move(kMemoryRightEdge - lblMemory->width(), 72);
    SetKeyPreview(true);
}

void TAboutForm::Button1Click() { close(); }

bool TAboutForm::FormKeyDown(int key) {
    if (key != Qt::Key_Escape)
        return false;
    close();
    return true;
}

void TAboutForm::SetKeyPreview(bool on) {
    const QList<QWidget*> children = findChildren<QWidget*>();
    for (QWidget* child : children) {
        if (on)
            child->installEventFilter(this);
        else
            child->removeEventFilter(this);
    }
}

bool TAboutForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && FormKeyDown(static_cast<QKeyEvent*>(event)->key()))
        return true;
    return QDialog::eventFilter(watched, event);
}

void TAboutForm::PlaceOverOwner() {
    if (FOwner == nullptr)
        return;
    const QRect ownerFrame = FOwner->frameGeometry();
    // The box's own frame is known only once it is on the screen; the owner's frame, drawn
    // by the same window manager, stands in for it.
    const QSize frameExtra = ownerFrame.size() - FOwner->size();
    move(AboutBoxPosition(ownerFrame, size() + frameExtra));
}

void ShowAboutBox(QWidget* owner) {
    {
        TAboutForm box(owner);
        box.PlaceOverOwner();
        box.exec();
    }
    // The keyboard goes back to the window the box was opened from, also where no window
    // manager hands it back.
    if (owner != nullptr && owner->isVisible())
        owner->activateWindow();
}
