// The simulator's side of scheduled shelving: the warehouse list and the
// pages that answer a command posted to it.
#include "Simulator.h"

#include "Pages.h"
#include "ShelvingPages.h"
#include "Text.h"

#include <algorithm>

namespace marketsim {

namespace {

Response gbkPage(const std::string &utf8)
{
    Response res;
    res.body = utf8ToGbk(utf8);
    res.setHeader("Content-Type", "text/html; charset=GBK");
    res.setHeader("Cache-Control", "no-cache");
    return res;
}

} // namespace

Response Simulator::warehouseListResponse(const Request &req, Session &session, const std::string &notice)
{
    const Params query = parseParams(req.query);
    const std::vector<const Item *> rows = shopOf(session).listWarehouse();
    WarehousePageInput in;
    in.total = static_cast<int>(rows.size());
    in.lastPage = std::max(1, (in.total + kRowsPerPage - 1) / kRowsPerPage);
    try {
        in.page = std::clamp(std::stoi(param(query, "page", "1")), 1, in.lastPage);
    } catch (...) {
        in.page = 1;
    }
    const std::size_t from = static_cast<std::size_t>(in.page - 1) * kRowsPerPage;
    for (std::size_t i = from; i < rows.size() && i < from + kRowsPerPage; ++i)
        in.rows.push_back(rows[i]);
    in.token = session.token;
    in.xId = session.xId;
    in.account = session.account;
    in.notice = notice;
    return gbkPage(warehousePage(in));
}

Response Simulator::commandReply(const Request &req, Session &session, const std::string &notice)
{
    // A command posted from the warehouse list is answered with that list.
    if (param(parseParams(req.query), "type") == "1")
        return warehouseListResponse(req, session, notice);
    return listPageResponse(req, session, false, notice);
}

} // namespace marketsim
