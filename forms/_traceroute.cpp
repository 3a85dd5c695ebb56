// SPDX-License-Identifier: MIT
// The main window: its controls, their places and initial states, and where each event goes.
#include "_traceroute.h"

#include "AboutUnit.h"
#include "ErrorBox.h"
#include "FocusMark.h"
#include "FormFont.h"
#include "HopListView.h"
#include "ProgramIcon.h"
#include "SpinEditPro.h"
#include "TraceLimits.h"
#include "TraceServices.h"
#include "TraceTexts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The layout's sizes, in pixels at 96 dots per inch.
constexpr int kClientWidth = 471;
constexpr int kClientHeight = 336;
constexpr int kTopPanelHeight = 83;
constexpr int kStatusBarHeight = 19;
constexpr int kProgressPanelWidth = 200;

// What each status panel tells, for screen readers.
constexpr const char* kPanelRoles[] = {"Progress", "Status"};

struct TColumn {
    const char* caption;
    int width;
    Qt::Alignment alignment;
};

constexpr TColumn kHopColumns[] = {
    {"Hop", 32, Qt::AlignLeft},
    {"IP Address", 125, Qt::AlignLeft},
    {"Host Name", 236, Qt::AlignLeft},
    {"Time (ms)", 58, Qt::AlignRight},
};

QLabel* NewLabel(QWidget* parent, const QString& text, const QRect& geometry,
                 Qt::Alignment alignment) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(geometry);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

TSpinEditPro* NewSpinEdit(QWidget* parent, const QRect& geometry, int minValue, int maxValue,
                          int value, int increment) {
    auto* spin = new TSpinEditPro(parent);
    spin->SetValueType(vtInteger);
    spin->SetButtonKind(bkStandard);
    spin->SetEditorEnabled(false);
    spin->SetMinValue(minValue);
    spin->SetMaxValue(maxValue);
    spin->SetIncrement(increment);
    spin->SetValue(value);
    spin->setGeometry(geometry);
    return spin;
}

QPushButton* NewButton(QWidget* parent, const QString& text, const QRect& geometry) {
    auto* button = new TFocusMarkedButton(text, parent);
    button->setGeometry(geometry);
    // Outside a dialog an auto-default button drops the default mark of "&Trace Route" for
    // good once it loses the focus; Enter on a focused button is handled by the window.
    button->setAutoDefault(false);
    return button;
}

// A command of the window's menu that its shortcut reaches anywhere in the window.
template <typename THandler>
QAction* NewWindowCommand(QWidget* window, QMenu* menu, const QString& text,
                          const QKeySequence& shortcut, THandler handler) {
    QAction* command = menu->addAction(text);
    command->setShortcut(shortcut);
    command->setShortcutContext(Qt::WindowShortcut);
    window->addAction(command);
    QObject::connect(command, &QAction::triggered, window,
                     [handler] { RunUserAction([&handler] { handler(); }); });
    return command;
}

} // namespace

TTraceRoute::TTraceRoute(QWidget* parent) : TTraceRoute(SystemTraceServices(), parent) {}

TTraceRoute::TTraceRoute(TTraceServices& services, QWidget* parent)
    : QMainWindow(parent), FServices(services) {
    CreateControls();
    CreateParams();
    RunUserAction([this] { FormCreate(); });
}

TTraceRoute::~TTraceRoute() {
    // The hop list's model outlives this object's own part of the destruction; its signals
    // must not reach it then.
    disconnect(_tracert->model(), nullptr, this, nullptr);
    AbandonTrace();
    DeleteWatchWindows();
}

void TTraceRoute::CreateControls() {
    setWindowTitle(QStringLiteral(" Hopwarden"));
    setWindowIcon(ProgramIcon());
    setMinimumSize(kClientWidth, kClientHeight);
    resize(kClientWidth, kClientHeight);

    CreateStatusBar();
    auto* client = new QWidget(this);
    auto* column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    CreateTopPanel();
    CreateHopList();
    column->addWidget(Panel1);
    column->addWidget(_tracert, 1);
    Panel1->setParent(client);
    _tracert->setParent(client);
    setCentralWidget(client);
    CreateMenus();
    SetTabOrder();
    FitFont();
    _bTracert->setFocus();
}

void TTraceRoute::CreateStatusBar() {
    _sb = new QStatusBar(this);
    _sb->setSizeGripEnabled(true);
    _sb->setFixedHeight(kStatusBarHeight);
    _sbPanel0 = new QLabel(_sb);
    _sbPanel0->setFixedWidth(kProgressPanelWidth);
    _sbPanel1 = new QLabel(_sb);
    // A long text is cut at the panel's edge; it never widens the window.
    _sbPanel1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _sb->addWidget(_sbPanel0);
    _sb->addWidget(_sbPanel1, 1);
    setStatusBar(_sb);
    SetPanelText(0, QString::fromLatin1(kReadyText));
    SetPanelText(1, QString());
}

void TTraceRoute::CreateTopPanel() {
    Panel1 = new QWidget(this);
    Panel1->setFixedHeight(kTopPanelHeight);

    GroupBox1 = new QGroupBox(QStringLiteral(" Host/Address "), Panel1);
    GroupBox1->setGeometry(0, 4, 214, 69);
    Label4 =
        NewLabel(GroupBox1, QStringLiteral("IP Address:"), QRect(10, 19, 56, 13), Qt::AlignRight);
    _addr = new QLineEdit(GroupBox1);
    _addr->setGeometry(70, 16, 134, 21);
    // Each label names its field for screen readers too (else the group box's caption would).
    Label4->setBuddy(_addr);
    _resolve = new QCheckBox(QStringLiteral("Resolve addresses to hostnames"), GroupBox1);
    _resolve->setGeometry(13, 45, 180, 17);

    GroupBox2 = new QGroupBox(QStringLiteral(" Options "), Panel1);
    GroupBox2->setGeometry(219, 4, 157, 69);
    Label2 =
        NewLabel(GroupBox2, QStringLiteral("Maximum Hops:"), QRect(12, 19, 75, 13), Qt::AlignLeft);
    _MaxHops =
        NewSpinEdit(GroupBox2, QRect(90, 16, 58, 21), kMinMaxHops, kMaxMaxHops, kDefaultMaxHops, 1);
    Label3 = NewLabel(GroupBox2, QStringLiteral("Timeout (in ms):"), QRect(10, 43, 77, 13),
                      Qt::AlignRight);
    _Timeout = NewSpinEdit(GroupBox2, QRect(90, 40, 58, 21), kMinTimeoutMs, kMaxTimeoutMs,
                           kDefaultTimeoutMs, kTimeoutStepMs);
    Label2->setBuddy(_MaxHops);
    Label3->setBuddy(_Timeout);

    _bTracert = NewButton(Panel1, QStringLiteral("&Trace Route"), QRect(388, 12, 75, 25));
    _bTracert->setDefault(true);
    _bCancel = NewButton(Panel1, QStringLiteral("&Cancel"), QRect(388, 44, 75, 25));
    _bCancel->setEnabled(false);
    connect(_bTracert, &QPushButton::clicked, this,
            [this] { RunUserAction([this] { _bTracertClick(); }); });
    connect(_bCancel, &QPushButton::clicked, this,
            [this] { RunUserAction([this] { _bCancelClick(); }); });
}

void TTraceRoute::CreateHopList() {
    auto* list = new THopListView(this);
    list->SetMiddleElidedColumn(1); // "IP Address"
    _tracert = list;
    _tracert->setAccessibleName(QStringLiteral("Hop list"));
    _tracert->setRootIsDecorated(false);
    _tracert->setItemsExpandable(false);
    _tracert->setUniformRowHeights(true);
    _tracert->setAllColumnsShowFocus(true);
    _tracert->setSelectionBehavior(QAbstractItemView::SelectRows);
    _tracert->setSelectionMode(QAbstractItemView::SingleSelection);
    _tracert->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _tracert->setSortingEnabled(false);
    _tracert->setColumnCount(static_cast<int>(std::size(kHopColumns)));
    QHeaderView* header = _tracert->header();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    QTreeWidgetItem* captions = _tracert->headerItem();
    for (int i = 0; i < static_cast<int>(std::size(kHopColumns)); ++i) {
        captions->setText(i, QString::fromLatin1(kHopColumns[i].caption));
        captions->setTextAlignment(i, kHopColumns[i].alignment | Qt::AlignVCenter);
        header->resizeSection(i, kHopColumns[i].width);
    }
    _tracert->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_tracert, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { PopupHopListMenu(position); });
}

void TTraceRoute::CreateMenus() {
    PopupMenu = new QMenu(this);
    CopyIPaddress = PopupMenu->addAction(QStringLiteral("Copy IP Address to Clipboard"));
    CopyIPaddress->setEnabled(false);
    CopyHostName = PopupMenu->addAction(QStringLiteral("Copy Host Name to Clipboard"));
    CopyHostName->setEnabled(false);
    N1 = PopupMenu->addSeparator();
    SaveSettings = PopupMenu->addAction(QStringLiteral("Save Settings"));
    static_cast<THopListView*>(_tracert)->FOwnPopup = PopupMenu;
    connect(CopyIPaddress, &QAction::triggered, this,
            [this] { RunUserAction([this] { CopyIPaddressClick(); }); });
    connect(CopyHostName, &QAction::triggered, this,
            [this] { RunUserAction([this] { CopyHostNameClick(); }); });
    connect(SaveSettings, &QAction::triggered, this,
            [this] { RunUserAction([this] { SaveSettingsClick(); }); });

    // The About command, reached by F1 anywhere in the window and by the top panel's
    // context menu.
    FSystemMenu = new QMenu(this);
    FAboutItem = FSystemMenu->addAction(QStringLiteral("&About..."));
    FAboutItem->setShortcut(QKeySequence(Qt::Key_F1));
    FAboutItem->setShortcutContext(Qt::WindowShortcut);
    addAction(FAboutItem);
    connect(FAboutItem, &QAction::triggered, this,
            [this] { RunUserAction([this] { SystemCommand(kAboutCommand); }); });
    FSystemMenu->addSeparator();
    CopyAll = NewWindowCommand(this, FSystemMenu, QStringLiteral("Copy All"),
                               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C),
                               [this] { CopyAllClick(); });
    SaveReport =
        NewWindowCommand(this, FSystemMenu, QStringLiteral("Save Report..."),
                         QKeySequence(Qt::CTRL | Qt::Key_S), [this] { SaveReportClick(); });
    FWatchRoute = FSystemMenu->addAction(QStringLiteral("&Watch Route..."));
    connect(FWatchRoute, &QAction::triggered, this,
            [this] { RunUserAction([this] { WatchRouteClick(); }); });
    connect(_addr, &QLineEdit::textChanged, this, [this] { UpdateWatchCommand(); });
    UpdateWatchCommand();
    // Rows come and go with each trace; the two commands follow them.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(_tracert->model(), signal, this, [this] { UpdateReportCommands(); });
    connect(_tracert->model(), &QAbstractItemModel::modelReset, this,
            [this] { UpdateReportCommands(); });
    UpdateReportCommands();
    Panel1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Panel1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { FSystemMenu->popup(Panel1->mapToGlobal(position)); });
}

void TTraceRoute::UpdateReportCommands() {
    // A report holds how the run ended: there is one once a run with rows is over.
    const bool report = _tracert->topLevelItemCount() > 0 && FLastRun.has_value();
    CopyAll->setEnabled(report);
    SaveReport->setEnabled(report);
}

void TTraceRoute::UpdateWatchCommand() {
    FWatchRoute->setEnabled(!_addr->text().trimmed().isEmpty() && !TraceRunning());
}

void TTraceRoute::SetTabOrder() {
    const QWidget* const order[] = {_addr,     _resolve, _MaxHops, _Timeout,
                                    _bTracert, _bCancel, _tracert};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(const_cast<QWidget*>(order[i]), const_cast<QWidget*>(order[i + 1]));
}

void TTraceRoute::FitFont() {
    // Each fixed text with the room its control leaves it.
    const QStyle* style = this->style();
    const int buttonRoom = _bTracert->width() - 2 * style->pixelMetric(QStyle::PM_ButtonMargin) -
                           2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth);
    const int checkRoom = _resolve->width() - style->pixelMetric(QStyle::PM_IndicatorWidth) -
                          style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    const int headerMargins = 2 * style->pixelMetric(QStyle::PM_HeaderMargin);
    QList<TTextBox> boxes{
        {Label4->text(), Label4->width()},           {Label2->text(), Label2->width()},
        {Label3->text(), Label3->width()},           {_resolve->text(), checkRoom},
        {QStringLiteral("Trace Route"), buttonRoom}, {QStringLiteral("Cancel"), buttonRoom},
    };
    for (const TColumn& column : kHopColumns)
        boxes.append({QString::fromLatin1(column.caption), column.width - headerMargins});
    setFont(FittedFormFont(boxes));
    FitStatusBarFont();
}

void TTraceRoute::FitStatusBarFont() {
    // The panels' room at the design width: panel 0 fixed, panel 1 what the bar leaves of the
    // width. What it leaves (the size grip among it) is known for sure once the window shows.
    layout()->activate();
    if (QLayout* bar = _sb->layout())
        bar->activate();
    const int progressRoom = _sbPanel0->contentsRect().width();
    const int statusRoom = kClientWidth - (_sb->width() - _sbPanel1->contentsRect().width());

    // The longest texts each panel can be given (a target's name can be longer than any
    // panel, and is cut).
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    const QList<TTextBox> boxes{
        {text(ResolvingText(255, "255.255.255.255")), progressRoom},
        {text(TraceErrorText(kUnresolvedTargetMessage, kUnresolvedTargetCode)), statusRoom},
        {text(TraceErrorText(kIcmpOpenFailedMessage, 133)), statusRoom},
        {QString::fromLatin1(kStoppingText), statusRoom},
        {text(TargetReachedText(255)), statusRoom},
        {CopiedText(QStringLiteral("255.255.255.255")), statusRoom},
        {CopiedText(QStringLiteral("UNKNOWN ERROR")), statusRoom},
    };
    // The desktop's status-bar font, narrowed as the window's own font is.
    _sb->setFont(FittedFont(QApplication::font(_sb), boxes));
}

QString TTraceRoute::PanelText(int panel) const {
    return (panel == 0 ? _sbPanel0 : _sbPanel1)->text();
}

void TTraceRoute::SetPanelText(int panel, const QString& text) {
    QLabel* label = panel == 0 ? _sbPanel0 : _sbPanel1;
    label->setText(text);
    // A tooltip explains one text only (ThreadError's): each new text drops it.
    label->setToolTip(QString());
    label->setAccessibleDescription(QString());
    // A screen reader announces the panel's role with its text, and hears each change.
    label->setAccessibleName(QString::fromLatin1(kPanelRoles[panel]) + QStringLiteral(": ") +
                             text.trimmed());
}

void TTraceRoute::FormCreate() {
    // The About entry is in place from construction (CreateMenus); the settings come last.
    ReadSettings();
}

void TTraceRoute::SystemCommand(int id) {
    switch (id) {
    case kAboutCommand:
        ShowAboutBox(this);
        break;
    default:
        break;
    }
}

void TTraceRoute::PopupHopListMenu(const QPoint& position) {
    RunUserAction([this] { PopupMenuPopup(); });
    PopupMenu->popup(_tracert->viewport()->mapToGlobal(position));
}

void TTraceRoute::setVisible(bool visible) {
    // Placed before the native window exists, so that the window manager puts the frame, not
    // the client area, where the window asks.
    if (visible && !FShown)
        ApplyFirstPlacement();
    QMainWindow::setVisible(visible);
}

void TTraceRoute::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!FShown) {
        FShown = true;
        FitStatusBarFont();
    }
}

void TTraceRoute::keyPressEvent(QKeyEvent* event) {
    // Enter that no control took presses the focused push button, else the default button,
    // whichever is enabled, as in a dialog.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        QPushButton* pressed = focused != nullptr ? focused : _bTracert;
        if (pressed->isEnabled())
            pressed->click();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void TTraceRoute::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    if (!RunUserAction([&] { FormCloseQuery(canClose); }) || !canClose) {
        event->ignore();
        return;
    }
    AbandonTrace();
    CloseWatchWindows();
    QMainWindow::closeEvent(event);
}
