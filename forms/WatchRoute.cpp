// SPDX-License-Identifier: MIT
// The watch window: its controls, the engine's outcomes taken in, the table and the status.
#include "WatchRoute.h"

#include "ContinuousLookups.h"
#include "ContinuousWatch.h"
#include "ErrorBox.h"
#include "ProbeEngine.h"
#include "ProgramIcon.h"
#include "TimelineView.h"
#include "TraceLimits.h"
#include "TraceServices.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>

namespace {

// How often the table, the timelines and the status line are brought up to date.
constexpr int kRefreshMs = 250;
// How long the status line tells what a save did.
constexpr std::int64_t kNoticeMs = 8000;

// One column of the hop table: its header caption, its starting width in pixels, and whether it
// holds numbers, which are set to the right in the header and in the rows.
struct TColumn {
    const char* caption;
    int width;
    bool number;
};

// The order here is relied on by position: the texts array in UpdateTable must match it entry for
// entry, and the columns stretched, given a tool tip or read back elsewhere are named by index (0,
// 2, 3, 6 and 7). Moving a column means changing those places too.
constexpr TColumn kColumns[] = {
    {"Hop", 40, true},  {"Address", 130, false}, {"Host Name", 170, false}, {"Loss %", 60, true},
    {"Sent", 50, true}, {"Recv", 50, true},      {"Last", 62, true},        {"Avg", 62, true},
    {"Best", 62, true}, {"Worst", 62, true},     {"Jitter", 62, true},
};

// A choice of the Range box. The box holds the names in the order of kRanges, so an index in the
// box is also an index in the array.
struct TRange {
    const char* name;
    std::int64_t spanMs; // 0: the whole watch
};

constexpr TRange kRanges[] = {
    {"1 min", 60'000},        {"10 min", 600'000},        {"1 h", 3'600'000},
    {"6 h", 6 * 3'600'000LL}, {"24 h", 24 * 3'600'000LL}, {"Whole watch", 0},
};
// An index into kRanges, not a span: 1 picks "10 min", 600,000 ms. CreateControls uses it for both
// the box and the timeline, so the two start out agreeing.
constexpr int kDefaultRange = 1;

QString Text(const std::string& text) { return QString::fromStdString(text); }

// Takes microseconds and gives milliseconds with two decimals, so 1500 becomes "1.50". No value
// gives an empty text, which leaves the table cell blank instead of showing a zero.
QString Ms(std::optional<double> us) {
    return us ? QString::number(*us / 1000.0, 'f', 2) : QString();
}

// Hours are neither padded nor wrapped into days: 3725 s gives "1:02:05" and 90,000 s gives
// "25:00:00".
QString ElapsedText(std::chrono::seconds elapsed) {
    const auto seconds = elapsed.count();
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Milliseconds since the epoch, the same scale as QDateTime::currentMSecsSinceEpoch, so that
// stored samples, the focus span and the timeline's "now" can be compared directly.
std::int64_t WallMs(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// The accessible name is given apart from the caption, which carries the "&" of its shortcut and
// sometimes trailing dots.
QPushButton* NewButton(QWidget* parent, const QString& text, const QString& name) {
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(name);
    button->setAutoDefault(false);
    return button;
}

// The main window's fields are read as typed; a watch keeps to the trace's bounds.
TWatchSettings BoundedWatchSettings(TWatchSettings settings) {
    settings.maxHops = BoundedMaxHops(settings.maxHops);
    settings.timeoutMs = BoundedTimeout(settings.timeoutMs);
    return settings;
}

} // namespace

// The member initializers lean on the order of declaration in the class: FLookups reads FServices
// and FSettings, so both must stay declared before it. A null sender falls back to the shared
// probe engine.
TWatchRoute::TWatchRoute(TTraceServices& services, TWatchSettings settings,
                         std::shared_ptr<TProbeSender> sender, QWidget* parent)
    : QWidget(parent, Qt::Window), FServices(services), FSettings(BoundedWatchSettings(settings)),
      FSender(sender ? std::move(sender) : TProbeEngine::Shared()),
      FLookups(std::make_unique<TContinuousLookups>(FServices, FSettings.resolve, FSettings.resolve,
                                                    kDefaultAsnZone, kDefaultAsnZone6)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Watch Route - ") + Text(FSettings.target));
    setWindowIcon(ProgramIcon());
    CreateControls();
    // Needs the controls made first, because StartWatch reads the interval out of FIntervalField.
    StartWatch(false);
    // The parameter still holds the number as typed, while FSettings holds the bounded one; a
    // difference means that the watch runs to another hop than was asked for, and the user is
    // told.
    if (settings.maxHops != FSettings.maxHops)
        Notice(QStringLiteral("Maximum Hops %1 is outside %2 to %3: watching up to hop %4")
                   .arg(settings.maxHops)
                   .arg(kMinMaxHops)
                   .arg(kMaxMaxHops)
                   .arg(FSettings.maxHops));
    // Fills the window at once, without waiting for the first tick of the timer.
    Refresh();
}

TWatchRoute::~TWatchRoute() {
    // First of all: no outcome may reach this window once it is going.
    StopWatch();
}

// Builds the controls, then the splitter with table and timeline, then the status line, and
// connects signals only after the starting values are set. Setting those values therefore calls
// none of the handlers, and the timeline has to be given its first range directly.
void TWatchRoute::CreateControls() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 4);

    auto* controls = new QHBoxLayout();
    FPauseButton = NewButton(this, QStringLiteral("&Pause"), QStringLiteral("Pause"));
    FResetButton = NewButton(this, QStringLiteral("R&eset"), QStringLiteral("Reset"));
    FIntervalLabel = new QLabel(QStringLiteral("&Interval (s):"), this);
    FIntervalField = new QDoubleSpinBox(this);
    FIntervalField->setDecimals(1);
    // The lowest interval depends on the number of hops: it is what ContinuousIntervalUs makes of
    // the smallest interval for this hop limit. The range is set before the value, so an interval
    // outside it is brought in by the field itself.
    FIntervalField->setRange(
        static_cast<double>(ContinuousIntervalUs(kMinIntervalUs, FSettings.maxHops)) / 1e6,
        static_cast<double>(kMaxIntervalUs) / 1e6);
    FIntervalField->setSingleStep(0.5);
    FIntervalField->setValue(FSettings.intervalSeconds);
    // Without this, each digit typed would change the running watch's interval; now valueChanged
    // comes when the entry is finished, by Enter or by leaving the field.
    FIntervalField->setKeyboardTracking(false);
    FIntervalField->setAccessibleName(QStringLiteral("Interval in seconds"));
    FIntervalLabel->setBuddy(FIntervalField);
    FRangeLabel = new QLabel(QStringLiteral("R&ange:"), this);
    FRangeBox = new QComboBox(this);
    for (const TRange& range : kRanges)
        FRangeBox->addItem(QString::fromLatin1(range.name));
    FRangeBox->setCurrentIndex(kDefaultRange);
    FRangeBox->setAccessibleName(QStringLiteral("Time range"));
    FRangeLabel->setBuddy(FRangeBox);
    FLiveBox = new QCheckBox(QStringLiteral("&Live"), this);
    FLiveBox->setChecked(true);
    FLiveBox->setAccessibleName(QStringLiteral("Follow new data"));
    FNowButton = NewButton(this, QStringLiteral("Jump to &Now"), QStringLiteral("Jump to now"));
    FSaveReportButton =
        NewButton(this, QStringLiteral("Save &Report..."), QStringLiteral("Save report"));
    FSaveImageButton =
        NewButton(this, QStringLiteral("Save I&mage..."), QStringLiteral("Save image"));
    for (QWidget* control :
         std::initializer_list<QWidget*>{FPauseButton, FResetButton, FIntervalLabel, FIntervalField,
                                         FRangeLabel, FRangeBox, FLiveBox, FNowButton})
        controls->addWidget(control);
    controls->addStretch(1);
    controls->addWidget(FSaveReportButton);
    controls->addWidget(FSaveImageButton);
    column->addLayout(controls);

    FSplitter = new QSplitter(Qt::Vertical, this);
    FHopTable = new QTreeWidget(FSplitter);
    FHopTable->setAccessibleName(QStringLiteral("Hops"));
    FHopTable->setRootIsDecorated(false);
    FHopTable->setItemsExpandable(false);
    FHopTable->setUniformRowHeights(true);
    FHopTable->setAllColumnsShowFocus(true);
    FHopTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    FHopTable->setSelectionMode(QAbstractItemView::SingleSelection);
    FHopTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FHopTable->setColumnCount(static_cast<int>(std::size(kColumns)));
    QTreeWidgetItem* captions = FHopTable->headerItem();
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
        captions->setText(i, QString::fromLatin1(kColumns[i].caption));
        captions->setTextAlignment(i, (kColumns[i].number ? Qt::AlignRight : Qt::AlignLeft) |
                                          Qt::AlignVCenter);
        FHopTable->header()->resizeSection(i, kColumns[i].width);
    }
    // The host names take what room the window has to spare.
    FHopTable->header()->setStretchLastSection(false);
    // Index 2 is the Host Name column of kColumns.
    FHopTable->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    FHopTable->setToolTip(QStringLiteral("Double-click a hop to chart it beside the target"));
    // The timeline holds on to FStore and asks this function for a responder's label when it needs
    // one, so a name or AS number found later can still appear. The label joins what is known, as
    // in "router.example, AS64500", and is empty for an index the store has no responder for.
    FTimeline = new TTimelineView(
        FStore,
        [this](int ttl, int responder) {
            const std::vector<std::string>& responders = FStore.Responders(ttl);
            if (responder < 0 || responder >= static_cast<int>(responders.size()))
                return QString();
            const std::string& address = responders[static_cast<std::size_t>(responder)];
            QStringList parts;
            if (const auto name = FLookups->HostName(address))
                parts.append(Text(*name));
            if (const auto asn = FLookups->Asn(address))
                parts.append(QStringLiteral("AS") + Text(asn->asn));
            return parts.join(QStringLiteral(", "));
        },
        FSplitter);
    FTimeline->setAccessibleName(QStringLiteral("Round-trip times"));
    FTimeline->SetRange(kRanges[kDefaultRange].spanMs);
    FSplitter->addWidget(FHopTable);
    FSplitter->addWidget(FTimeline);
    FSplitter->setStretchFactor(0, 2);
    FSplitter->setStretchFactor(1, 3);
    column->addWidget(FSplitter, 1);

    FStatusLabel = new QLabel(this);
    FStatusLabel->setAccessibleName(QStringLiteral("Status"));
    FStatusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(FStatusLabel);

    // Each call places its second widget right after its first, so the pairs form a chain and must
    // run in this order. A new control has to be linked in on both sides.
    setTabOrder(FPauseButton, FResetButton);
    setTabOrder(FResetButton, FIntervalField);
    setTabOrder(FIntervalField, FRangeBox);
    setTabOrder(FRangeBox, FLiveBox);
    setTabOrder(FLiveBox, FNowButton);
    setTabOrder(FNowButton, FSaveReportButton);
    setTabOrder(FSaveReportButton, FSaveImageButton);
    setTabOrder(FSaveImageButton, FHopTable);
    setTabOrder(FHopTable, FTimeline);

    // A failed action (a file that cannot be written) goes to the error box, as in the main
    // window; the watch goes on.
    connect(FPauseButton, &QPushButton::clicked, this,
            [this] { RunUserAction([this] { PauseClick(); }); });
    connect(FResetButton, &QPushButton::clicked, this,
            [this] { RunUserAction([this] { ResetClick(); }); });
    connect(FSaveReportButton, &QPushButton::clicked, this,
            [this] { RunUserAction([this] { SaveReportClick(); }); });
    connect(FSaveImageButton, &QPushButton::clicked, this,
            [this] { RunUserAction([this] { SaveImageClick(); }); });
    connect(FIntervalField, &QDoubleSpinBox::valueChanged, this, [this] { IntervalChange(); });
    connect(FRangeBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The box reports -1 when nothing is chosen, which must not be used as an index into
        // kRanges.
        if (index >= 0 && index < static_cast<int>(std::size(kRanges)))
            FTimeline->SetRange(kRanges[index].spanMs);
    });
    // A zoom shows the range it came to, or none of the list's.
    connect(FTimeline, &TTimelineView::RangeChanged, this, [this] {
        // Stays -1 when the timeline's span is not in the list: 600,000 ms selects "10 min", while
        // 90,000 ms leaves the box without a choice.
        int chosen = -1;
        for (int i = 0; i < static_cast<int>(std::size(kRanges)); ++i)
            if (kRanges[i].spanMs == FTimeline->Range())
                chosen = i;
        // Keeps the box from answering this change with SetRange, which would send the timeline
        // its own range back.
        const QSignalBlocker quiet(FRangeBox);
        FRangeBox->setCurrentIndex(chosen);
    });
    // The box and the timeline drive each other. This ends by itself, since a check box emits
    // toggled only when its state really changes.
    connect(FLiveBox, &QCheckBox::toggled, FTimeline, &TTimelineView::SetLive);
    connect(FTimeline, &TTimelineView::LiveChanged, FLiveBox, &QCheckBox::setChecked);
    connect(FNowButton, &QPushButton::clicked, FTimeline, &TTimelineView::JumpToNow);
    // A focus span replaces the statistics in the table, so the whole window is redrawn from a new
    // report, not just the timeline.
    connect(FTimeline, &TTimelineView::FocusChanged, this, [this] { Refresh(); });
    connect(FHopTable, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { HopsDoubleClick(item); });
    connect(FHopTable, &QTreeWidget::currentItemChanged, this, [this] { UpdateDescription(); });

    // Outcomes are only stored as they arrive; this timer is what regularly shows them. It also
    // brings in host names that were found since the last tick.
    FRefreshTimer = new QTimer(this);
    FRefreshTimer->setInterval(kRefreshMs);
    connect(FRefreshTimer, &QTimer::timeout, this, [this] { Refresh(); });
    FRefreshTimer->start();
    resize(860, 600);
}

// Makes a new watch from the bounded settings, but takes the interval from the field, so a reset
// keeps the one the user last set. Any earlier watch must be stopped first: the new one is
// constructed before the assignment would destroy the old.
void TWatchRoute::StartWatch(bool paused) {
    TContinuousSettings settings;
    settings.target = FSettings.target;
    settings.family = TTargetFamily::AsTypedElseInet6; // as the main window traces
    settings.maxHops = FSettings.maxHops;
    settings.timeoutMs = FSettings.timeoutMs;
    // The field is in seconds and the watch in microseconds: 2.5 becomes 2,500,000, which
    // ContinuousIntervalUs then fits to the hop limit, as it did for the field's minimum.
    const auto interval = std::chrono::microseconds(ContinuousIntervalUs(
        static_cast<long long>(FIntervalField->value() * 1e6), FSettings.maxHops));
    // The callback touches no member on the foreign thread; it only queues a call. As the window
    // is the context object of that call, Qt drops it if the window is destroyed before it runs.
    FWatch = std::make_unique<TContinuousWatch>(
        FServices, *FSender, settings, interval,
        [this] {
            // On the engine's or the watch's thread: the window's own thread takes them.
            QMetaObject::invokeMethod(
                this, [this] { TakeOutcomes(); }, Qt::QueuedConnection);
        },
        paused);
}

void TWatchRoute::StopWatch() {
    // Waits for the watch's thread and withdraws its probes: nothing leaves after this.
    FWatch.reset();
}

void TWatchRoute::TakeOutcomes() {
    // A call queued before closeEvent or ResetClick stopped the watch can still arrive while there
    // is none.
    if (!FWatch)
        return;
    for (const TProbeOutcome& sample : FWatch->TakeSamples()) {
        // The send time is turned into wall-clock time by the watch that made the sample, and it
        // is this time, not the arrival of the answer, that places the sample on the timeline. A
        // verdict other than Reached or Unreachable leaves both flags false.
        FStore.Add(sample.ttl, WallMs(FWatch->WallTime(sample.sentAt)), sample.answered,
                   sample.responder, sample.roundTripUs, sample.verdict == THopVerdict::Reached,
                   sample.verdict == THopVerdict::Unreachable);
        // An unanswered probe has no responder to look up.
        if (sample.answered)
            FLookups->Ask(sample.responder);
    }
    FRefreshDue = true;
}

// The one source for the table, the status line, the charts and the saved report, which is why
// they agree on what a focus span covers. Without a watch, as after closing, it gives an empty
// report.
TContinuousReport TWatchRoute::CurrentReport() const {
    if (!FWatch)
        return {};
    // A copy, so that putting the focus span's statistics in below leaves the watch's own figures
    // alone.
    std::vector<TContinuousHopState> states = FWatch->Hops();
    const std::optional<TTimeSpan> focus = FTimeline->Focus();
    int rounds = FWatch->Rounds();
    if (focus) {
        // The focus span's statistics stand in for the whole watch's.
        rounds = 0;
        for (TContinuousHopState& state : states) {
            state.statistics = FStore.Statistics(state.hop, focus->fromMs, focus->toMs);
            // The span has no round count of its own, so the most probes sent to a single hop
            // stands for it: hops with 12, 12 and 11 sent give 12 rounds.
            rounds = std::max(rounds, state.statistics.Sent());
        }
    }
    return ContinuousReportOf(FWatch->Run(), rounds, states, FLookups.get());
}

// Takes one report and hands it to each part, so they show the same moment. UpdateDescription
// comes last because it reads the cells that UpdateTable has just written.
void TWatchRoute::Refresh() {
    FRefreshDue = false;
    const TContinuousReport report = CurrentReport();
    UpdateTable(report);
    UpdateStatus(report);
    // The target's chart first, then the hops the user added.
    std::vector<TTimelineChart> charts;
    const int hops = static_cast<int>(report.hops.size());
    // Until the end hop is known, the farthest hop so far stands in as the target: with 7 hops and
    // no end hop, hop 7 is charted. With no hops this is 0 and there is no target chart.
    const int target = report.run.endHop.value_or(hops);
    if (target > 0)
        charts.push_back({target, QStringLiteral("Target\n(hop %1)").arg(target),
                          report.hops[static_cast<std::size_t>(target - 1)].rateLimiting});
    // An added hop that is the target is skipped so that it isn't charted twice, and one beyond
    // the present hops has no entry to read. Both stay in FAddedHops and get their chart back when
    // this changes. The entry for a hop is at hop - 1.
    for (const int hop : FAddedHops)
        if (hop != target && hop <= hops)
            charts.push_back({hop, QStringLiteral("Hop %1").arg(hop),
                              report.hops[static_cast<std::size_t>(hop - 1)].rateLimiting});
    FTimeline->SetCharts(std::move(charts));
    // Moves on with the clock even when no new sample has come.
    FTimeline->SetNow(QDateTime::currentMSecsSinceEpoch());
    UpdateDescription();
}

// Brings the number of rows to the number of hops, at the end only, then fills row by row; row 0
// is the first hop of the report.
void TWatchRoute::UpdateTable(const TContinuousReport& report) {
    const int rows = static_cast<int>(report.hops.size());
    // Rows are changed in place, never rebuilt: the selection and the scroll position stay.
    while (FHopTable->topLevelItemCount() > rows)
        delete FHopTable->takeTopLevelItem(FHopTable->topLevelItemCount() - 1);
    while (FHopTable->topLevelItemCount() < rows) {
        auto* item = new QTreeWidgetItem(FHopTable);
        for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i)
            item->setTextAlignment(i, (kColumns[i].number ? Qt::AlignRight : Qt::AlignLeft) |
                                          Qt::AlignVCenter);
    }
    for (int row = 0; row < rows; ++row) {
        const TContinuousHop& hop = report.hops[static_cast<std::size_t>(row)];
        const THopStatistics& statistics = hop.statistics;
        QStringList addresses;
        QStringList names;
        for (const TContinuousResponder& responder : hop.responders) {
            addresses.append(Text(responder.address));
            if (responder.hostName)
                names.append(Text(*responder.hostName));
        }
        // Widens the whole-number statistics to the optional double that Ms takes, keeping "no
        // value" as no value.
        const auto us = [](std::optional<std::uint32_t> value) {
            return value ? std::optional<double>(*value) : std::nullopt;
        };
        // The question mark, as in "12.5 ?", marks loss that is probably only rate limiting; the
        // tool tip set on the same cell below explains it.
        QString loss = QString::number(statistics.LossPercent(), 'f', 1);
        if (hop.rateLimiting)
            loss += QStringLiteral(" ?");
        const QString texts[] = {
            QString::number(hop.hop),
            addresses.isEmpty() ? QStringLiteral("???") : addresses.join(QStringLiteral(", ")),
            names.join(QStringLiteral(", ")),
            loss,
            QString::number(statistics.Sent()),
            QString::number(statistics.Received()),
            Ms(us(statistics.LastUs())),
            Ms(statistics.AverageUs()),
            Ms(us(statistics.BestUs())),
            Ms(us(statistics.WorstUs())),
            Ms(statistics.JitterUs()),
        };
        QTreeWidgetItem* item = FHopTable->topLevelItem(row);
        for (int i = 0; i < static_cast<int>(std::size(texts)); ++i)
            if (item->text(i) != texts[i])
                item->setText(i, texts[i]);
        const QString hint =
            hop.rateLimiting
                ? QStringLiteral("Loses some probes while later hops lose none: it probably "
                                 "limits the rate of its own answers rather than drops traffic")
                : QString();
        if (item->toolTip(3) != hint)
            item->setToolTip(3, hint);
        // A bold hop number marks a hop the user added by double-clicking; the target's own chart
        // does not make its row bold.
        const bool charted =
            std::find(FAddedHops.begin(), FAddedHops.end(), hop.hop) != FAddedHops.end();
        QFont font = item->font(0);
        if (font.bold() != charted) {
            font.setBold(charted);
            item->setFont(0, font);
        }
    }
}

// Chooses between three lines: the error, the lookup under way, or the running figures. The error
// is tested first, because a run that failed without finding an address would otherwise go on
// reading "Looking up".
void TWatchRoute::UpdateStatus(const TContinuousReport& report) {
    QString text;
    if (report.run.end == TTraceEnd::Error) {
        text = Text(ContinuousOutcomeLine(report)).trimmed();
    } else if (!report.run.address) {
        text = QStringLiteral("Looking up %1...").arg(Text(report.run.target));
    } else {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now() - report.run.started);
        // Rounds come from the watch itself and not from the report, whose count covers just the
        // focus span when there is one.
        text = QStringLiteral("Rounds: %1    Elapsed: %2    %3")
                   .arg(FWatch ? FWatch->Rounds() : 0)
                   .arg(ElapsedText(elapsed), Text(ContinuousOutcomeLine(report)).trimmed());
        if (FWatch && FWatch->Paused())
            text += QStringLiteral("    Paused");
        // A notice has no timer of its own: the first refresh after its deadline leaves it out.
        if (!FNotice.isEmpty() && QDateTime::currentMSecsSinceEpoch() < FNoticeUntilMs)
            text += QStringLiteral("    ") + FNotice;
        if (const auto focus = FTimeline->Focus())
            text += QStringLiteral("    Focus: %1 to %2")
                        .arg(QDateTime::fromMSecsSinceEpoch(focus->fromMs)
                                 .toString(QStringLiteral("HH:mm:ss")),
                             QDateTime::fromMSecsSinceEpoch(focus->toMs)
                                 .toString(QStringLiteral("HH:mm:ss")));
    }
    // Setting a label's text drops what the user has selected in it, so an unchanged line is left
    // alone.
    if (FStatusLabel->text() != text) {
        FStatusLabel->setText(text);
        FStatusLabel->setAccessibleName(QStringLiteral("Status: ") + text);
    }
}

void TWatchRoute::UpdateDescription() {
    // What a screen reader says of the timeline: the selected hop's (else the target's)
    // last, average and loss.
    QTreeWidgetItem* item = FHopTable->currentItem();
    // With no row selected, the last row stands for the target.
    if (item == nullptr && FHopTable->topLevelItemCount() > 0)
        item = FHopTable->topLevelItem(FHopTable->topLevelItemCount() - 1);
    QString description;
    // Reads the finished cells, so the wording matches the table: "Hop 7: last 12.34 ms, average
    // 12.90 ms, loss 0.0 %". An empty time is spoken as "none".
    if (item != nullptr)
        description = QStringLiteral("Hop %1: last %2 ms, average %3 ms, loss %4 %")
                          .arg(item->text(0),
                               item->text(6).isEmpty() ? QStringLiteral("none") : item->text(6),
                               item->text(7).isEmpty() ? QStringLiteral("none") : item->text(7),
                               item->text(3));
    if (FTimeline->accessibleDescription() != description)
        FTimeline->setAccessibleDescription(description);
}

// A later notice replaces the one showing. The deadline is set before Refresh, since UpdateStatus
// compares against it.
void TWatchRoute::Notice(const QString& text) {
    FNotice = text;
    FNoticeUntilMs = QDateTime::currentMSecsSinceEpoch() + kNoticeMs;
    Refresh();
}

// The button always names what the next click does, so its caption, shortcut and accessible name
// change together.
void TWatchRoute::PauseClick() {
    if (!FWatch)
        return;
    const bool paused = !FWatch->Paused();
    FWatch->SetPaused(paused);
    FPauseButton->setText(paused ? QStringLiteral("Res&ume") : QStringLiteral("&Pause"));
    FPauseButton->setAccessibleName(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    Refresh();
}

// Starts over with an empty store, but keeps the added hops, the names already looked up, the
// interval and the paused state. The Pause button's caption therefore stays right without being
// set here.
void TWatchRoute::ResetClick() {
    // Read before StopWatch, which destroys the watch that knows it.
    const bool paused = FWatch && FWatch->Paused();
    StopWatch();
    // Outcomes queued before the stop find no watch, or a new one with nothing of the old.
    FStore.Clear();
    // The span pointed at samples that are now gone.
    FTimeline->SetFocusSpan(std::nullopt);
    StartWatch(paused);
    Refresh();
}

// Changes the running watch in place, so the statistics and the timeline go on without a break.
void TWatchRoute::IntervalChange() {
    if (FWatch)
        FWatch->SetInterval(std::chrono::microseconds(ContinuousIntervalUs(
            static_cast<long long>(FIntervalField->value() * 1e6), FSettings.maxHops)));
}

// Works as a switch: the first double-click adds the hop's chart, the next removes it. The hop
// number is read back from column 0.
void TWatchRoute::HopsDoubleClick(QTreeWidgetItem* item) {
    const int hop = item->text(0).toInt();
    const auto added = std::find(FAddedHops.begin(), FAddedHops.end(), hop);
    if (added != FAddedHops.end())
        FAddedHops.erase(added);
    else
        FAddedHops.push_back(hop);
    Refresh();
}

// The place is written while the window still has its geometry. Later queued outcomes find no
// watch, and with the timer stopped no further refresh is started by it before the window is
// deleted.
void TWatchRoute::closeEvent(QCloseEvent* event) {
    WritePlace();
    StopWatch(); // at once: not when the window is deleted later
    FRefreshTimer->stop();
    QWidget::closeEvent(event);
}
