#pragma once
// The job numbers of a shelving worker (its ExecType).

enum ShelvingJob : int {
    UpShelfJob = 0,      // put the warehouse's items on sale
    OffShelfJob = 1,     // take items off shelf until the set number stays on sale
    OnlineCheckJob = 10, // check that the account is still logged in
};
