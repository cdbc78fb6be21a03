#pragma once
// How a window page starts a worker that the window keeps: the window holds
// one reference per kind, clears it when the worker ends, logs the kind's
// end message, and stops every worker when the program closes.

class WorkerThread;

class WorkerHost {
public:
    // The kinds of worker the window keeps one reference to.
    enum class Kind { Seller, ReadItemPrice, CheckComment, UpDownItem };

    virtual ~WorkerHost() = default;

    // Registers the worker under its kind and starts it.
    virtual void startWorker(Kind kind, WorkerThread *worker) = 0;
    // The running worker of a kind, nullptr when there is none.
    virtual WorkerThread *workerOf(Kind kind) const = 0;
};
