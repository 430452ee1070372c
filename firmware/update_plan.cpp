// The steps before an update is written: prepare, check the size, ask, scramble.
#include "firmware/update_plan.h"

namespace firmware {

std::vector<UpdateQuestion> UpdatePlan::Questions(const protocol::DeviceRecord& installed, bool installedKnown) const {
    if (!Ok()) return {};
    return UpdateQuestions(installed, installedKnown, ImageInfo(), Path);
}

std::string UpdatePlan::NotStartedMessage() const { return "Не удалось запустить обновление из Файла \"" + Path + "\""; }

UpdatePlan PlanUpdate(const std::string& path) {
    UpdatePlan plan;
    plan.Path = path;
    plan.Prepared = PrepareImage(path);
    if (!plan.Prepared.Ok) {
        plan.Error = plan.Prepared.Message;
        return plan;
    }
    plan.Error = ImageFitMessage(path, static_cast<std::uint32_t>(plan.Prepared.Image.size()));
    if (plan.Ok()) plan.Wire = ImageForBootLoader(plan.Prepared.Image);
    return plan;
}

}  // namespace firmware
