import { PagePlaceholder } from "./PagePlaceholder";

export interface CreateProjectPageProps {
  onBack: () => void;
  onCreated: (projectId: string) => void;
}

export default function CreateProjectPage(_props: CreateProjectPageProps) {
  return <PagePlaceholder titleKey="projects.createTitle" descriptionKey="projects.createDescription" />;
}
