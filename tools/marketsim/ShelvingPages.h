#pragma once
// The pages behind scheduled shelving: the warehouse list, the hidden
// per-item inputs that the list rows carry for the shelf posts, and the
// alert message a reply shows.

#include "Shop.h"

#include <string>
#include <utility>
#include <vector>

namespace marketsim {

// The inputs a row carries for one shelf post, as (name, value): the names
// "goods_num:ID", "stuff_status:ID", "autoEnd:ID", "prepayCat:ID" on the
// warehouse list, "canoff:ID", "recommend:ID", "goldWindow:ID",
// "fittingRoom:ID" on the on-sale list. The values differ from item to item
// (the same for the same item), so a post that mixes rows up shows.
using ShelfFields = std::vector<std::pair<std::string, std::string>>;
ShelfFields warehouseFields(const Item &item);
ShelfFields onSaleFields(const Item &item);

// The fields as hidden inputs, names and values escaped.
std::string shelfInputs(const ShelfFields &fields);

// The warehouse list form's own hidden fields (x_id, pageName), as
// (name, value): the page writes them escaped, an up-shelf post must send
// them back as the page means them.
ShelfFields warehouseFormFields(const std::string &xId);

// `<div class="alert-msg">message</div>`, the reply text of a post.
std::string alertMessage(const std::string &message);

// "共有出售中宝贝 N 条记录", the on-sale count the list shows.
std::string onSaleTotal(int total);

struct WarehousePageInput {
    std::vector<const Item *> rows; // this page's rows
    int page = 1;
    int lastPage = 1;
    int total = 0;
    std::string token;
    std::string xId;
    std::string account;
    std::string notice; // the outcome of a shelf post
};

std::string warehousePage(const WarehousePageInput &in);

} // namespace marketsim
