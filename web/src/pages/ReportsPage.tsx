import { PagePlaceholder } from "./PagePlaceholder";

export default function ReportsPage() {
  return <PagePlaceholder titleKey="reportBuilder.title" descriptionKey="reportBuilder.description" />;
}
