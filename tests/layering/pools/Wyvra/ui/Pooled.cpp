// Read by the pool check's own test, never built: two uses of the global pool among uses of others.
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

void work(QThreadPool& pool, QThreadPool* m_pool)
{
    QtConcurrent::run(&pool, [] {});
    QtConcurrent::run(m_pool, [] {});
    // QtConcurrent::run([] {}) in a comment is no use.
    const char* text = "QThreadPool::globalInstance()";
    QtConcurrent::run(
        [] {});
    QThreadPool::globalInstance()->start([text] { (void)text; });
}
