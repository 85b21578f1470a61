// The binding a screen state keeps to an object it follows: it hears only
// the object it holds now, once per signal, and nothing after it let go.
#include "core/ui/store_binding.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace velmorix;

class Source : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void changed();
    void moved();
};

class Listener : public QObject {
    Q_OBJECT
public:
    StoreBinding<Source> source;
    int heard = 0;

    bool follow(Source *next) {
        return source.rebind(next, [this](Source *s) {
            return std::vector<QMetaObject::Connection>{
                connect(s, &Source::changed, this, [this] { ++heard; }),
                connect(s, &Source::moved, this, [this] { heard += 10; })};
        });
    }
};

class TestStoreBinding : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A second object replaces the first: the first is no longer heard, on
    // any of its signals; handing in the held one again connects nothing twice.
    void hearsOnlyTheHeldObject() {
        Source a, b;
        Listener listener;
        QVERIFY(listener.follow(&a));
        QVERIFY(!listener.follow(&a));
        Q_EMIT a.changed();
        QCOMPARE(listener.heard, 1);

        QVERIFY(listener.follow(&b));
        QCOMPARE(listener.source.get(), &b);
        Q_EMIT a.changed();
        Q_EMIT a.moved();
        QCOMPARE(listener.heard, 1);
        Q_EMIT b.moved();
        QCOMPARE(listener.heard, 11);

        QVERIFY(listener.follow(nullptr));
        Q_EMIT b.changed();
        QCOMPARE(listener.heard, 11);
        QVERIFY(!listener.source);
    }

    // An object destroyed while held reads as null; a new one is followed.
    void destroyedObjectReadsNull() {
        Listener listener;
        auto gone = std::make_unique<Source>();
        listener.follow(gone.get());
        gone.reset();
        QCOMPARE(listener.source.get(), nullptr);
        QVERIFY(!listener.follow(nullptr));
        Source next;
        QVERIFY(listener.follow(&next));
        Q_EMIT next.changed();
        QCOMPARE(listener.heard, 1);
    }

    // Unfollowing keeps the object readable and silences it; a binding that
    // goes away takes its connections with it.
    void letsGo() {
        Source source;
        Listener listener;
        listener.follow(&source);
        listener.source.unfollow();
        Q_EMIT source.changed();
        QCOMPARE(listener.heard, 0);
        QCOMPARE(listener.source.get(), &source);

        int heard = 0;
        QObject receiver;
        {
            StoreBinding<Source> scoped;
            scoped.rebind(&source, [&](Source *s) {
                return QObject::connect(s, &Source::changed, &receiver, [&] { ++heard; });
            });
            Q_EMIT source.changed();
        }
        Q_EMIT source.changed();
        QCOMPARE(heard, 1);
    }
};

QTEST_GUILESS_MAIN(TestStoreBinding)
#include "test_store_binding.moc"
