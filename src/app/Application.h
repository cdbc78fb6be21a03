#pragma once
class TFmMain;

int runBrindlevoxtar(int argc, char *argv[]);

// After the event loop: stops the workers within a few seconds, then closes
// the browser so its profile writes the login to disk. Deletes the window
// unless a worker is still running then; that worker and the window it
// uses are left to the end of the process. Returns rc.
int endRun(TFmMain *window, int rc);
