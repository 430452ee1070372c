// The steps before an update is written: prepare, check the size, ask, scramble.
#include "firmware/update_plan.h"

namespace firmware {

std::vector<UpdateQuestion> UpdatePlan::Questions(const protocol::DeviceRecord& installed, bool installedKnown) const {
    // A plan that failed has no checked image to compare, so no questions are asked.
    if (!Ok()) return {};
    return UpdateQuestions(installed, installedKnown, ImageInfo(), path);
}

std::string UpdatePlan::NotStartedMessage() const { return "Не удалось запустить обновление из Файла \"" + path + "\""; }

UpdatePlan PlanUpdate(const std::string& path) {
    UpdatePlan plan;
    plan.path = path;
    plan.prepared = PrepareImage(path);
    if (!plan.prepared.ok) {
        plan.error = plan.prepared.message;
        return plan;
    }
    // The fit check overwrites the empty error, so error ends up holding either the preparation
    // message or the fit message, never both; wire is built only when both steps passed and stays
    // empty otherwise.
    plan.error = ImageFitMessage(path, static_cast<std::uint32_t>(plan.prepared.image.size()));
    if (plan.Ok()) plan.wire = ImageForBootLoader(plan.prepared.image);
    return plan;
}

}  // namespace firmware
