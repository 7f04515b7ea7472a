import { PagePlaceholder } from "./PagePlaceholder";

export default function DashboardPage() {
  return <PagePlaceholder titleKey="nav.dashboard" descriptionKey="dashboard.description" />;
}
