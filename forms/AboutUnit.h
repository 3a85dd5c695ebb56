// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QLocale>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>

class QFrame;
class QLabel;
class QPushButton;

// The About box: product line, copyright notice, program icon and the machine's total
// physical memory. A new box is made for every About command, so the figure is read afresh.

// One figure of the machine's memory, in bytes: 1 the total physical memory, 2 the free
// physical memory, 3 the total swap space; any other selector gives 0. Read from sysinfo(),
// in 64 bits: the machine's real figures, not cut to 4 GiB.
std::uint64_t GetMemoryInfo(int selector);

// "%s KB" with bytes / 1024 formatted by ",0.##": the integer part in groups of three digits
// joined by the locale's group separator, then up to two decimals after the locale's decimal
// point, rounded half away from zero; zero decimals are dropped, the point with them.
QString MemoryText(std::uint64_t bytes, const QLocale& locale);

// Where the box's outer frame goes: centred over the owner's outer frame (integer division),
// each coordinate raised to 0 if negative.
QPoint AboutBoxPosition(const QRect& ownerFrame, const QSize& boxFrame);

class TAboutForm : public QDialog {
    Q_OBJECT

public:
    // owner: the window the box is centred over and whose font it takes; may be null.
    explicit TAboutForm(QWidget* owner);

    // Controls, in declaration order. Owned by the box.
    QPushButton* Button1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* lblCopyright = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Image1 = nullptr;
    QFrame* Bevel1 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* lblMemory = nullptr;

    void Button1Click();
    void FormCreate();
    // Esc closes the box whichever control has the focus; other keys go on unchanged.
    // Returns whether the key was taken.
    bool FormKeyDown(int key);

    // The box's frame placed by AboutBoxPosition over the owner.
    void PlaceOverOwner();

protected:
    // With KeyPreview the box sees every key before its focused control.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void SetKeyPreview(bool on);

    QWidget* FOwner;
};

// The About command: creates the box over owner, shows it modally and destroys it when it
// closes (also when showing it fails).
void ShowAboutBox(QWidget* owner);
