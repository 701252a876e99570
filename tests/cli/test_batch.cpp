// How a batch of jobs ends, and what its exit code then says.
#include "cli/batch.h"
#include "cli/console.h"
#include "support/test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace slicer::cli;
using namespace test_support;

// Runs a Batch in this process with a Console and inspects its exit code and JSON document,
// without starting the command-line program.
class TestBatch : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_clip = m_dir.filePath("clip.mp4");
        // One second at 64x48 keeps each row's job short.
        QVERIFY(make_clip(m_clip, 1.0, 25, "64x48"));
    }

    void a_signal_after_every_job_put_its_output_away_keeps_their_exit_code_data()
    {
        QTest::addColumn<bool>("good");
        QTest::addColumn<int>("code");
        QTest::newRow("done") << true << 0;
        QTest::newRow("failed") << false << 1;
    }
    // A scheduler that is told 143 runs the task again; for finished work that is waste, or
    // worse, a second run over the first one's output.
    void a_signal_after_every_job_put_its_output_away_keeps_their_exit_code()
    {
        QFETCH(bool, good);
        QFETCH(int, code);
        const QString tag = QTest::currentDataTag();
        // The failing row's video is a text file named after the data tag. ffmpeg cannot read it,
        // so the job fails and the batch's code is 1.
        const QString video = good ? m_clip : write_file(m_dir.path(), tag + ".mp4", "no video");
        SliceRequest request;
        request.videos = {video};
        request.outdir = m_dir.filePath("out " + tag);
        request.strict = false;
        request.ffmpeg = ffmpeg_program();
        request.verbosity = Verbosity::quiet;
        Console console;
        Batch batch(request, console);
        QVERIFY(batch.prepare());
        QSignalSpy finished(&batch, &Batch::finished);
        batch.start();
        // Waits in steps of patience_ms until the batch has finished, with no overall limit.
        while (finished.isEmpty())
            finished.wait(patience_ms);
        // The signal arrives after every job has ended. The code must stay 0 or 1, and the job
        // must not be recorded as stopped.
        batch.stop(SIGTERM);
        QCOMPARE(batch.exit_code(), code);
        const QJsonObject job
            = QJsonDocument::fromJson(batch.document().toUtf8())["jobs"][0].toObject();
        QCOMPARE(job["ok"], QJsonValue(good));
        QCOMPARE(job["stopped"], QJsonValue(false));
    }
};

QTEST_GUILESS_MAIN(TestBatch)
#include "test_batch.moc"
