#include "document/heap.h"
#include "paginate/paginate.h"

void page_plan_free(PagePlan* plan) noexcept {
    if (plan == nullptr) return;
    heap_free(plan->pages);
    heap_free(plan->slices);
    *plan = PagePlan{};
}
