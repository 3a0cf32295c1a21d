/*
 * Exercises FeaturePanel, which builds its content lazily through a factory that receives a Done
 * callback and later hands back a widget or nullptr. HeldFactory stores each callback so a test
 * can deliver late, twice or after the holder is destroyed. shownText reads a label only when it
 * is visible within the holder. Tests walk the Loading, Failed and Ready states: a timeout or a
 * null widget fails with a code and shows retry and reload buttons, and retry calls the factory
 * again. Concurrent loads share one build, and unwanted deliveries delete their widget.
 */
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

#include "gui/common/FeaturePanel.h"

namespace {

/** A factory that keeps every callback it is given, so the test delivers when it wants. */
struct HeldFactory
{
    // Each factory call appends its Done, so calls.size() counts the builds started and
    // calls.at(i) delivers to the i-th build.
    QList<FeaturePanel::Done> calls;

    FeaturePanel::Factory factory()
    {
        // The lambda captures this, so the HeldFactory must outlive every FeaturePanel built from
        // it.
        return [this](const FeaturePanel::Done& done) {
            calls.append(done);
        };
    }
};

QString shownText(const FeaturePanel& holder, const QString& name)
{
    const auto* label = holder.findChild<QLabel*>(name);
    // isVisibleTo is relative to the holder, so the check works whether or not the holder window
    // is shown, and a missing or hidden label reads as an empty string.
    return label && label->isVisibleTo(&holder) ? label->text() : QString();
}

} // namespace

class TestFeaturePanel : public QObject
{
    Q_OBJECT

private slots:
    void waitsFifteenSecondsByDefault()
    {
        HeldFactory held;
        FeaturePanel holder(held.factory());
        // The default build timeout is 15000 ms.
        QCOMPARE(holder.timeoutMs(), 15000);
    }

    void aBuildThatTakesTooLongFailsAndIsForgotten()
    {
        HeldFactory held;
        FeaturePanel holder(held.factory());
        // A 100 ms timeout lets QTRY_COMPARE see the failure quickly, because the held callback is
        // not called in time.
        holder.setTimeoutMs(100);
        QSignalSpy failed(&holder, &FeaturePanel::failed);
        holder.show();
        // show() on its own starts the build, exactly once.
        QCOMPARE(held.calls.size(), 1);
        QCOMPARE(holder.state(), FeaturePanel::State::Loading);
        QCOMPARE(shownText(holder, QStringLiteral("featureLoading")), QStringLiteral("正在加载…"));

        QTRY_COMPARE(holder.state(), FeaturePanel::State::Failed);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(holder.error().code, QStringLiteral("FEATURE_LOAD_TIMEOUT"));
        QCOMPARE(shownText(holder, QStringLiteral("featureFailureText")), QStringLiteral("页面未能加载。"));
        auto* retry = holder.findChild<QPushButton*>(QStringLiteral("featureRetry"));
        QCOMPARE(retry->text(), QStringLiteral("重试"));
        QCOMPARE(
            holder.findChild<QPushButton*>(QStringLiteral("featureReload"))->text(), QStringLiteral("重新加载软件"));

        // The late widget of the given-up build is dropped.
        QPointer<QWidget> late = new QWidget;
        // Delivering to the abandoned build's callback deletes the widget, the QPointer sees it as
        // null, and the state stays Failed.
        held.calls.at(0)(late);
        QVERIFY(late.isNull());
        QCOMPARE(holder.state(), FeaturePanel::State::Failed);
        QVERIFY(!holder.panel());

        // Retry starts a second build, and delivering to calls.at(1) makes the holder Ready, shows
        // the widget and clears the error.
        retry->click();
        QCOMPARE(held.calls.size(), 2);
        QCOMPARE(holder.state(), FeaturePanel::State::Loading);
        auto* built = new QLabel(QStringLiteral("面板"));
        held.calls.at(1)(built);
        QCOMPARE(holder.state(), FeaturePanel::State::Ready);
        QCOMPARE(holder.panel(), built);
        QVERIFY(built->isVisible());
        QVERIFY(holder.error().code.isEmpty());
    }

    void aSecondRequestSharesTheRunningBuild()
    {
        HeldFactory held;
        FeaturePanel holder(held.factory());
        QSignalSpy ready(&holder, &FeaturePanel::ready);
        // Two load() calls and a show() while the first build is pending still start a single
        // build, and ready fires once with the widget.
        holder.load();
        holder.load();
        holder.show();
        QCOMPARE(held.calls.size(), 1);
        auto* built = new QWidget;
        held.calls.at(0)(built);
        QCOMPARE(ready.count(), 1);
        QCOMPARE(ready.at(0).at(0).value<QWidget*>(), built);

        // Built once and kept.
        holder.hide();
        holder.show();
        // After a successful build, neither showing again nor load() starts another build.
        holder.load();
        QCOMPARE(held.calls.size(), 1);
        QCOMPARE(holder.panel(), built);
    }

    void aFailedBuildIsRetriedAnew()
    {
        int calls = 0;
        FeaturePanel holder([&calls](const FeaturePanel::Done& done) {
            ++calls;
            // The first call delivers nullptr synchronously, which fails at once with
            // FEATURE_LOAD_FAILED rather than the timeout code, and the second call delivers a
            // widget.
            done(calls == 1 ? nullptr : new QLabel(QStringLiteral("第二次")));
        });
        QSignalSpy failed(&holder, &FeaturePanel::failed);
        holder.load();
        QCOMPARE(holder.state(), FeaturePanel::State::Failed);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(holder.error().code, QStringLiteral("FEATURE_LOAD_FAILED"));
        holder.findChild<QPushButton*>(QStringLiteral("featureRetry"))->click();
        QCOMPARE(calls, 2);
        QCOMPARE(holder.state(), FeaturePanel::State::Ready);
        QVERIFY(holder.panel());
    }

    void aDeliveryAfterSuccessOrAfterTheHolderIsGoneIsDropped()
    {
        HeldFactory held;
        auto holder = std::make_unique<FeaturePanel>(held.factory());
        holder->load();
        auto* built = new QWidget;
        held.calls.at(0)(built);
        QPointer<QWidget> again = new QWidget;
        // A second delivery through an already used callback is dropped, and its widget is
        // deleted.
        held.calls.at(0)(again);
        QVERIFY(again.isNull());
        QCOMPARE(holder->panel(), built);

        auto other = std::make_unique<FeaturePanel>(held.factory());
        other->load();
        // The holder is destroyed while its build is pending, and the stored callback then deletes
        // the delivered widget.
        other.reset();
        QPointer<QWidget> orphan = new QWidget;
        held.calls.at(1)(orphan);
        QVERIFY(orphan.isNull());
    }

    void aCancelableHolderOffersCancelUntilBuilt()
    {
        HeldFactory held;
        FeaturePanel holder(held.factory());
        auto* cancel = holder.findChild<QPushButton*>(QStringLiteral("featureCancel"));
        // The cancel button exists from construction but stays hidden until setCancelable(true) is
        // set and a load is running.
        QVERIFY(!cancel->isVisibleTo(&holder));
        holder.setCancelable(true);
        QSignalSpy cancelled(&holder, &FeaturePanel::cancelRequested);
        holder.load();
        QVERIFY(cancel->isVisibleTo(&holder));
        QCOMPARE(cancel->text(), QStringLiteral("取消"));
        // Cancel only emits cancelRequested, so the build still completes when delivered, and the
        // button hides once the content is built.
        cancel->click();
        QCOMPARE(cancelled.count(), 1);
        held.calls.at(0)(new QWidget);
        QVERIFY(!cancel->isVisibleTo(&holder));
    }

    void reloadAsksTheWindow()
    {
        FeaturePanel holder([](const FeaturePanel::Done& done) {
            done(nullptr);
        });
        QSignalSpy reload(&holder, &FeaturePanel::reloadRequested);
        holder.load();
        // Reload is handed to the window through reloadRequested, and the holder's own state stays
        // Failed.
        holder.findChild<QPushButton*>(QStringLiteral("featureReload"))->click();
        QCOMPARE(reload.count(), 1);
        QCOMPARE(holder.state(), FeaturePanel::State::Failed);
    }
};

QTEST_MAIN(TestFeaturePanel)
#include "TestFeaturePanel.moc"
