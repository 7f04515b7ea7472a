import { PagePlaceholder } from "./PagePlaceholder";

export default function IssuesPage() {
  return <PagePlaceholder titleKey="issuesPage.title" />;
}
